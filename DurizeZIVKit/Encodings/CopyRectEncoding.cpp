#include "Encodings/CopyRectEncoding.h"

#include "Framebuffer/VNCFramebuffer.h"
#include "Transport/TransportNetworkConnection.h"

void CopyRectEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                              TransportNetworkConnection& connection, VNCLogger&) {
    const uint16_t sourceX = connection.readUInt16();
    const uint16_t sourceY = connection.readUInt16();
    framebuffer.copyRegion(VNCRegion(sourceX, sourceY, rectangle.width(), rectangle.height()), rectangle);
    framebuffer.reportUpdatedRegion(rectangle);
}

// Reads the framebuffer: decoded alone, after everything before it.
VNCStaging CopyRectEncoding::stage(const VNCRegion&, VNCFramebuffer&, TransportNetworkConnection& connection, VNCLogger&,
                                   VNCStagingBuffer& staging) {
    if (!staging.reserve(4)) return VNCStaging::inPlace;
    staging.read(connection, 4);
    return VNCStaging::stagedInOrder;
}
