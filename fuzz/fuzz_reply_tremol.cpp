// The tremol reply reader fed arbitrary chunks.
#include "ReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::fuzzReplyReader(QStringLiteral("tremol"), false, data, size);
}
