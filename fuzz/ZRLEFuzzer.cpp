#include "FuzzHarness.h"

#include "Encodings/ZRLEEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto c = makeFuzzCase(data, size);
    if (!c) return 0;
    decodeRectanglesBothWays(*c, [] { return ZRLEEncoding(); });
    return 0;
}
