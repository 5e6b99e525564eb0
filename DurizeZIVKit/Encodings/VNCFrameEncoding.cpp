#include "Encodings/VNCFrameEncoding.h"

#include "Connection/VNCError.h"
#include "Transport/TransportNetworkConnection.h"

void VNCFrameEncoding::decodeStaged(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, std::span<const uint8_t>,
                                    TransportNetworkConnection& stagedConnection, VNCLogger& logger) {
    decode(rectangle, framebuffer, stagedConnection, logger);
    // The staged bytes were measured by the same parse: anything left means the two disagree.
    if (!stagedConnection.bufferedBytes().empty()) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
}
