#include "FuzzHarness.h"

#include "Encodings/RREEncoding.h"

// Variant bit 0 picks CoRRE over RRE.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto c = makeFuzzCase(data, size);
    if (!c) return 0;
    RREEncoding decoder((c->variant & 1) ? RREEncoding::coRRE : RREEncoding::rre);
    decodeRectangles(*c, decoder);
    return 0;
}
