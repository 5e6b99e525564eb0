#include "Transport/VNCStagedBytesTransport.h"

#include "Connection/VNCError.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>
#include <cstring>

size_t VNCStagedBytesTransport::readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) {
    const size_t served = std::min(bytes_.size(), maximumLength);
    if (served > 0) std::memcpy(buffer, bytes_.data(), served);
    bytes_ = bytes_.subspan(served);
    if (served >= minimumLength) return served;
    if (!continuation_) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    return served + continuation_->readChunk(minimumLength - served, maximumLength - served, buffer + served);
}

std::span<const uint8_t> VNCStagedBytesTransport::bufferedBytes() {
    if (!bytes_.empty() || !continuation_) return bytes_;
    return continuation_->bufferedBytes();
}

void VNCStagedBytesTransport::consumeBuffered(size_t length) {
    if (!bytes_.empty() || !continuation_) {
        bytes_ = bytes_.subspan(std::min(length, bytes_.size()));
        return;
    }
    continuation_->consumeBuffered(length);
}

void VNCStagedBytesTransport::writeTransport(std::span<const uint8_t>) {
    throw VNCError::connection(VNCConnectionError::Kind::notReady);
}
