#include "Encodings/DesktopSizeEncoding.h"

#include "Framebuffer/VNCFramebuffer.h"
#include "Transport/TransportNetworkConnection.h"

void DesktopSizeEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection&,
                                 VNCLogger&) {
    framebuffer.updateDesktopSize(rectangle.size,
                                  {VNCScreen{0, VNCRegion(0, 0, rectangle.width(), rectangle.height())}});
}

void ExtendedDesktopSizeEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                                         TransportNetworkConnection& connection, VNCLogger&) {
    const uint8_t count = connection.readUInt8();
    uint8_t padding[3];
    connection.readExact(padding, 3, 1, 3);
    std::vector<VNCScreen> screens;
    screens.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        uint8_t b[16];
        connection.readExact(b, 16, 1, 16);
        auto u16 = [&](int at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); };
        const uint32_t id = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        screens.push_back(VNCScreen{id, VNCRegion(u16(4), u16(6), u16(8), u16(10))});  // flags dropped
    }
    // Reported first: a new size replaces the framebuffer, whose delegate is then gone.
    framebuffer.didReceiveDesktopLayout(rectangle.x(), rectangle.y(), rectangle.size, screens);
    framebuffer.updateDesktopSize(rectangle.size, std::move(screens));
}
