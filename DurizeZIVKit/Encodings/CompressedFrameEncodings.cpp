#include "Encodings/VNCEncodingTable.h"

void registerCompressedFrameEncodings(VNCEncodingTable&) {
    // The compressed decoders register here as they are built.
}
