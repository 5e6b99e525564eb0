#include "Encodings/VNCEncodingTable.h"

#include "Encodings/HextileEncoding.h"
#include "Encodings/RREEncoding.h"
#include "Encodings/TightEncoding.h"
#include "Encodings/ZRLEEncoding.h"
#include "Encodings/ZlibEncoding.h"

// Each decoder owns its zlib streams, so they live exactly as long as the connection's table.
void registerCompressedFrameEncodings(VNCEncodingTable& table) {
    table.add(std::make_unique<RREEncoding>(RREEncoding::rre));
    table.add(std::make_unique<RREEncoding>(RREEncoding::coRRE));
    table.add(std::make_unique<HextileEncoding>());
    table.add(std::make_unique<ZlibEncoding>());
    table.add(std::make_unique<ZRLEEncoding>());
    table.add(std::make_unique<TightEncoding>());
}
