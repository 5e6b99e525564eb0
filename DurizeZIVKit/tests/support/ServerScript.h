#pragma once

#include "Protocol/VNCProtocol.h"
#include "support/LoopbackServer.h"

#include <string>
#include <vector>

// Server-side steps shared by scripts that need a connected session.
namespace serverscript {

inline std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> serverInit(uint16_t width, uint16_t height, const std::string& name) {
    auto pf = VNCProtocol::PixelFormat::forColorDepth(24).encode();
    return be16(width) + be16(height) + std::vector<uint8_t>(pf.begin(), pf.end()) + be32(uint32_t(name.size())) +
           bytes(name);
}

// A server announcing `version`, security None, up to and including the first update request.
inline void handshakeNone(LoopbackServer::Peer& peer, uint16_t width, uint16_t height,
                          const char* version = "RFB 003.008\n") {
    peer.send(version);
    peer.receive(12);
    peer.send(std::vector<uint8_t>{1, 1});
    peer.receive(1);
    peer.send(be32(0));
    peer.receive(1);  // ClientInit
    peer.send(serverInit(width, height, "script"));
    peer.receive(20);  // SetPixelFormat
    auto header = peer.receive(4);
    peer.receive(size_t(header[2] << 8 | header[3]) * 4);  // SetEncodings
    peer.receive(10);                                      // FramebufferUpdateRequest
}

inline std::vector<uint8_t> keyEvent(bool down, uint32_t key) {
    return std::vector<uint8_t>{4, uint8_t(down ? 1 : 0), 0, 0} + be32(key);
}

inline std::vector<uint8_t> pointerEvent(uint8_t mask, uint16_t x, uint16_t y) {
    return std::vector<uint8_t>{5, mask} + be16(x) + be16(y);
}

inline std::vector<uint8_t> serverCutText(const std::vector<uint8_t>& latin1) {
    return std::vector<uint8_t>{3, 0, 0, 0} + be32(uint32_t(latin1.size())) + latin1;
}

}  // namespace serverscript
