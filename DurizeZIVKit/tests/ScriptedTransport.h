#pragma once

#include "Connection/VNCError.h"
#include "Transport/VNCTransport.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

// A VNCTransport that serves a fixed script of bytes, as a server would send them. Reads deliver as
// much as asked for, or at most `maximumDelivery` bytes per call (1 simulates a byte-by-byte trickle).
// Running out of script fails the read the way a closed connection does. Writes are recorded.
class ScriptedTransport final : public VNCTransport {
public:
    explicit ScriptedTransport(std::vector<uint8_t> script, size_t maximumDelivery = std::numeric_limits<size_t>::max())
        : script_(std::move(script)), maximumDelivery_(std::max<size_t>(maximumDelivery, 1)) {}

    bool isTransportReady() const override { return true; }
    VNCTransportState transportState() const override { return VNCTransportState::ready(); }
    void setTransportStateHandler(StateHandler) override {}
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override {}
    void cancelTransport() override {}

    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override {
        ++readCalls;
        const size_t available = script_.size() - position_;
        if (available < std::max<size_t>(minimumLength, 1)) {
            position_ = script_.size();
            throw VNCError::connection(VNCConnectionError::Kind::closed);
        }
        const size_t count = std::min({maximumLength, available, std::max(minimumLength, maximumDelivery_)});
        std::memcpy(buffer, script_.data() + position_, count);
        position_ += count;
        return count;
    }

    void writeTransport(std::span<const uint8_t> data) override {
        written.insert(written.end(), data.begin(), data.end());
    }

    size_t consumed() const { return position_; }
    size_t remaining() const { return script_.size() - position_; }

    std::vector<uint8_t> written;
    size_t readCalls = 0;

private:
    std::vector<uint8_t> script_;
    size_t position_ = 0;
    size_t maximumDelivery_;
};
