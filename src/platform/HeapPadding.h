#pragma once

#include <QtGlobal>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// The EDI walk builds its listing (a few hundred bytes per file) on a file-system thread every
// few seconds, and the event loop frees it once the pass has read it. glibc hands the freed top of
// that thread's heap back to the system at once and takes it back page by page, each page a fault,
// at the next walk: in a settled pass over 10,000 files those faults were a fifth of the pass.
// Keeping 4 MiB spare at the top of each heap (glibc's top pad) ends that churn; it is memory a
// heap keeps after it has grown that far, not memory every heap takes.
//
// Call first thing in main(), before any other thread starts. A MALLOC_TOP_PAD_ the user set is
// left as it is; other C libraries have nothing to tune here.
inline void keepHeapPadding()
{
#if defined(__GLIBC__)
    if (!qEnvironmentVariableIsSet("MALLOC_TOP_PAD_"))
        mallopt(M_TOP_PAD, 4 * 1024 * 1024);
#endif
}
