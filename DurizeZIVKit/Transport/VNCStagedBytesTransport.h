#pragma once

#include "Transport/VNCTransport.h"

#include <span>

class TransportNetworkConnection;

// Serves bytes already taken off the wire to a decoder as if they were arriving: first `bytes`, then,
// when a continuation is given, whatever that connection reads. Decode threads read staged
// rectangles through it; the receive thread uses a continuation when a rectangle it began to stage
// is decoded in place after all. Reading past the end without a continuation is invalid data.
class VNCStagedBytesTransport final : public VNCTransport {
public:
    void reset(std::span<const uint8_t> bytes, TransportNetworkConnection* continuation = nullptr) {
        bytes_ = bytes;
        continuation_ = continuation;
    }
    size_t remaining() const { return bytes_.size(); }

    bool isTransportReady() const override { return true; }
    VNCTransportState transportState() const override { return VNCTransportState::ready(); }
    void setTransportStateHandler(StateHandler) override {}
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override {}
    void cancelTransport() override {}

    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override;
    std::span<const uint8_t> bufferedBytes() override;
    void consumeBuffered(size_t length) override;
    void writeTransport(std::span<const uint8_t> data) override;

private:
    std::span<const uint8_t> bytes_;
    TransportNetworkConnection* continuation_ = nullptr;
};
