#pragma once

// Server-side steps of RFB for scripts that need a connected session.

#include "Loopback.h"
#include "Protocol/VNCProtocol.h"

#include <string>
#include <vector>

namespace testsupport::serverscript {

inline std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> serverInit(uint16_t width, uint16_t height, const std::string& name) {
    auto pf = VNCProtocol::PixelFormat::forColorDepth(24).encode();
    return be16(width) + be16(height) + std::vector<uint8_t>(pf.begin(), pf.end()) + be32(uint32_t(name.size())) +
           bytes(name);
}

// Announces `version`, offers security None alone, and answers ClientInit with ServerInit.
inline void greetWithSecurityNone(Peer& peer, uint16_t width, uint16_t height, const std::string& name,
                                  const char* version = "RFB 003.008\n") {
    peer.send(version);
    peer.receive(12);
    peer.send(std::vector<uint8_t>{1, 1});
    peer.receive(1);
    peer.send(be32(0));
    peer.receive(1);  // ClientInit
    peer.send(serverInit(width, height, name));
}

// What the client sends after ServerInit: SetPixelFormat (20 bytes) and SetEncodings (4 + 4n).
inline std::vector<uint8_t> receiveSetup(Peer& peer) {
    auto pixelFormat = peer.receive(20);
    auto header = peer.receive(4);
    auto encodings = peer.receive(size_t(header[2] << 8 | header[3]) * 4);
    return pixelFormat + header + encodings;
}

// The encodings a setup lists, 4 bytes each.
inline std::vector<uint8_t> encodingsIn(const std::vector<uint8_t>& setup) { return {setup.begin() + 24, setup.end()}; }

// A server announcing `version`, security None, up to and including the first update request.
inline void handshakeNone(Peer& peer, uint16_t width, uint16_t height, const char* version = "RFB 003.008\n") {
    greetWithSecurityNone(peer, width, height, "script", version);
    receiveSetup(peer);
    peer.receive(10);  // FramebufferUpdateRequest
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

}  // namespace testsupport::serverscript
