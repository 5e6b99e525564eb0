#include "Protocol/ProtocolExtensions.h"

#include "Connection/VNCError.h"
#include "Protocol/BigEndianWriter.h"
#include "Transport/TransportNetworkConnection.h"

#include <stdexcept>

namespace VNCProtocol {

using VNCBigEndian::put16;
using VNCBigEndian::put32;

VNCSendableMessage enableContinuousUpdates(bool enable, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::enableContinuousUpdates), uint8_t(enable ? 1 : 0)};
    put16(d, x);
    put16(d, y);
    put16(d, width);
    put16(d, height);
    return {MessageType::enableContinuousUpdates, std::move(d)};
}

Fence Fence::read(TransportNetworkConnection& connection) {
    uint8_t padding[3];
    connection.readExact(padding);
    Fence fence;
    fence.flags = connection.readUInt32();
    const uint8_t length = connection.readUInt8();
    if (length > maximumPayloadLength) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    fence.payload.resize(length);
    connection.readExact(fence.payload);
    return fence;
}

VNCSendableMessage Fence::message() const {
    if (payload.size() > maximumPayloadLength) throw std::logic_error("fence payload above 64 bytes");
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::fence), 0, 0, 0};
    put32(d, flags);
    d.push_back(static_cast<uint8_t>(payload.size()));
    d.insert(d.end(), payload.begin(), payload.end());
    return {MessageType::fence, std::move(d)};
}

VNCSendableMessage setDesktopSize(uint16_t width, uint16_t height, const std::vector<VNCScreen>& screens) {
    if (screens.empty() || screens.size() > 255) throw std::logic_error("SetDesktopSize needs 1 to 255 screens");
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::setDesktopSize), 0};
    put16(d, width);
    put16(d, height);
    d.push_back(static_cast<uint8_t>(screens.size()));
    d.push_back(0);
    for (const auto& screen : screens) {
        put32(d, screen.id);
        put16(d, screen.frame.x());
        put16(d, screen.frame.y());
        put16(d, screen.frame.width());
        put16(d, screen.frame.height());
        put32(d, 0);  // flags
    }
    return {MessageType::setDesktopSize, std::move(d)};
}

VNCSendableMessage qemuExtendedKeyEvent(bool isDown, uint32_t keysym, uint32_t xtScanCode) {
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::qemuClientMessage), 0};  // subtype 0: key event
    put16(d, isDown ? 1 : 0);
    put32(d, keysym);
    put32(d, xtScanCode);
    return {MessageType::qemuClientMessage, std::move(d)};
}

}  // namespace VNCProtocol
