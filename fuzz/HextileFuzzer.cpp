#include "FuzzHarness.h"

#include "Encodings/HextileEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto c = makeFuzzCase(data, size);
    if (!c) return 0;
    HextileEncoding decoder;
    decodeRectangles(*c, decoder);
    return 0;
}
