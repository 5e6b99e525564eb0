#include "FuzzHarness.h"

#include "Encodings/RREEncoding.h"

// Variant bit 0 picks CoRRE over RRE.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto c = makeFuzzCase(data, size);
    if (!c) return 0;
    const int32_t type = (c->variant & 1) ? RREEncoding::coRRE : RREEncoding::rre;
    decodeRectanglesBothWays(*c, [type] { return RREEncoding(type); });
    return 0;
}
