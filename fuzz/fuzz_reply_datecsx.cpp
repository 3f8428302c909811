// The datecs reply reader (X framing) fed arbitrary chunks.
#include "ReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::fuzzReplyReader(QStringLiteral("datecs"), true, data, size);
}
