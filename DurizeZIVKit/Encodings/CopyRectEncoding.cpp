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
