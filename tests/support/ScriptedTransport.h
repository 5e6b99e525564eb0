#pragma once

#include "Connection/VNCError.h"
#include "Transport/VNCTransport.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace testsupport {

// A VNCTransport that serves a fixed script of bytes, as a server would send them. Reads deliver as
// much as asked for, or at most `maximumDelivery` bytes per call beyond the minimum (1 simulates a
// byte-by-byte trickle). Running out of script fails the read the way a closed connection does.
// Reads and writes are recorded.
class ScriptedTransport final : public VNCTransport {
public:
    explicit ScriptedTransport(std::vector<uint8_t> script = {},
                               size_t maximumDelivery = std::numeric_limits<size_t>::max())
        : script_(std::move(script)), maximumDelivery_(std::max<size_t>(maximumDelivery, 1)) {}

    struct ReadCall {
        size_t minimumLength, maximumLength;
    };

    std::vector<ReadCall> reads;
    size_t readCalls = 0;
    std::vector<uint8_t> written;
    VNCTransportState state = VNCTransportState::ready();
    bool started = false;
    bool returnEmptyRead = false;
    StateHandler handler;

    void append(const std::vector<uint8_t>& bytes) { script_.insert(script_.end(), bytes.begin(), bytes.end()); }
    size_t consumed() const { return position_; }
    size_t remaining() const { return script_.size() - position_; }

    bool isTransportReady() const override { return state.kind == VNCTransportState::Kind::ready; }
    VNCTransportState transportState() const override { return state; }
    void setTransportStateHandler(StateHandler h) override { handler = std::move(h); }
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override { started = true; }
    void cancelTransport() override { state = VNCTransportState::cancelled(); }

    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override {
        ++readCalls;
        reads.push_back({minimumLength, maximumLength});
        if (returnEmptyRead) return 0;
        const size_t available = remaining();
        if (available < std::max<size_t>(minimumLength, 1)) {
            position_ = script_.size();
            throw VNCError::connection(VNCConnectionError::Kind::closed);
        }
        const size_t count = std::min({maximumLength, available, std::max(minimumLength, maximumDelivery_)});
        std::memcpy(buffer, script_.data() + position_, count);
        position_ += count;
        return count;
    }

    // Up to `maximumDelivery` bytes of the script count as already received.
    std::span<const uint8_t> bufferedBytes() override {
        if (returnEmptyRead) return {};
        return {script_.data() + position_, std::min(remaining(), maximumDelivery_)};
    }
    void consumeBuffered(size_t length) override { position_ += std::min(length, remaining()); }

    void writeTransport(std::span<const uint8_t> data) override {
        std::lock_guard lock(writeMutex_);
        written.insert(written.end(), data.begin(), data.end());
    }

private:
    std::vector<uint8_t> script_;
    size_t position_ = 0;
    size_t maximumDelivery_;
    std::mutex writeMutex_;
};

}  // namespace testsupport
