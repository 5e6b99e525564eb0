#pragma once

#include "Framebuffer/VNCGeometry.h"
#include "Protocol/VNCProtocol.h"

#include <cstdint>
#include <vector>

// Messages of the extensions beyond classic RFB: continuous updates, fences, remote resize and
// QEMU's extended key events. Each is sent only once the server has shown it understands it.
namespace VNCProtocol {

// EnableContinuousUpdates: while enabled the server sends updates of the area without being asked;
// disabling is answered with EndOfContinuousUpdates once the last of them has been sent.
VNCSendableMessage enableContinuousUpdates(bool enable, uint16_t x, uint16_t y, uint16_t width, uint16_t height);

// A fence, in either direction: a request is answered with the flags the receiver honours and the
// same payload once everything before it has been processed.
struct Fence {
    static constexpr uint32_t blockBefore = 1u << 0, blockAfter = 1u << 1, syncNext = 1u << 2, request = 1u << 31;
    static constexpr size_t maximumPayloadLength = 64;

    uint32_t flags = 0;
    std::vector<uint8_t> payload;

    // Reads the message after its type byte; a payload above 64 bytes is invalidData.
    static Fence read(TransportNetworkConnection& connection);
    bool isRequest() const { return (flags & request) != 0; }
    // Messages are handled strictly in order, so both blocking flags hold; SyncNext is not offered.
    Fence response() const { return Fence{flags & (blockBefore | blockAfter), payload}; }
    VNCSendableMessage message() const;
};

// The result codes of an ExtendedDesktopSize rectangle that answers this client's SetDesktopSize.
enum class DesktopSizeStatus : uint16_t { success = 0, prohibited = 1, outOfResources = 2, invalidLayout = 3 };
// Why an ExtendedDesktopSize rectangle was sent (its x position).
enum class DesktopSizeReason : uint16_t { server = 0, thisClient = 1, otherClient = 2 };

// SetDesktopSize: the whole screen's size and its screens, each placed inside it.
VNCSendableMessage setDesktopSize(uint16_t width, uint16_t height, const std::vector<VNCScreen>& screens);

// QEMU's extended key event: the key symbol with the key's XT scan code (an 0xE0 prefix folded
// into the high bit of the code).
VNCSendableMessage qemuExtendedKeyEvent(bool isDown, uint32_t keysym, uint32_t xtScanCode);

}  // namespace VNCProtocol
