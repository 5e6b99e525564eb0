#include "Encodings/DesktopNameEncoding.h"

#include "Connection/VNCError.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"

void DesktopNameEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                                 TransportNetworkConnection& connection, VNCLogger& logger) {
    if (!(rectangle == VNCRegion::zero())) throw VNCError(VNCProtocolError::frameDecode(encodingType(), nullptr));
    logger.logDebug([] { return std::string("Receiving new desktop name"); });
    const std::string name = connection.readDesktopName();
    logger.logDebug([&] { return "Finished receiving new desktop name: \"" + name + "\""; });
    framebuffer.didChangeDesktopName(name);
}
