#include "Transport/VNCTransport.h"

#include "Connection/VNCError.h"

std::string VNCTransportState::description() const {
    switch (kind) {
    case Kind::waiting: return "waiting(" + describeError(error) + ")";
    case Kind::failed: return "failed(" + describeError(error) + ")";
    case Kind::setup: return "setup";
    case Kind::preparing: return "preparing";
    case Kind::ready: return "ready";
    case Kind::cancelled: return "cancelled";
    }
    return {};
}

std::vector<uint8_t> VNCTransport::readTransportBytes(size_t minimumLength, size_t maximumLength) {
    std::vector<uint8_t> bytes(maximumLength);
    bytes.resize(readTransport(minimumLength, maximumLength, bytes.data()));
    return bytes;
}
