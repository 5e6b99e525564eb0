#pragma once

#include "Connection/VNCError.h"
#include "Transport/VNCTransport.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

// A transport that serves scripted bytes and records what is written. `maximumChunk` limits how
// many bytes one read returns, to exercise the framing loops.
class ScriptedTransport final : public VNCTransport {
public:
    explicit ScriptedTransport(std::vector<uint8_t> input = {}, size_t maximumChunk = SIZE_MAX)
        : input_(std::move(input)), maximumChunk_(maximumChunk) {}

    struct ReadCall {
        size_t minimumLength, maximumLength;
    };

    std::vector<ReadCall> reads;
    std::vector<uint8_t> written;
    VNCTransportState state = VNCTransportState::ready();
    bool started = false;
    bool returnEmptyRead = false;
    StateHandler handler;

    void append(const std::vector<uint8_t>& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    size_t remaining() const { return input_.size() - position_; }

    bool isTransportReady() const override { return state.kind == VNCTransportState::Kind::ready; }
    VNCTransportState transportState() const override { return state; }
    void setTransportStateHandler(StateHandler h) override { handler = std::move(h); }
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override { started = true; }
    void cancelTransport() override { state = VNCTransportState::cancelled(); }

    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override {
        reads.push_back({minimumLength, maximumLength});
        if (returnEmptyRead) return 0;
        const size_t count = std::min({maximumLength, maximumChunk_, remaining()});
        if (count == 0) throw VNCError::connection(VNCConnectionError::Kind::closed);
        std::memcpy(buffer, input_.data() + position_, count);
        position_ += count;
        return count;
    }

    void writeTransport(std::span<const uint8_t> data) override {
        std::lock_guard lock(writeMutex_);
        written.insert(written.end(), data.begin(), data.end());
    }

private:
    std::vector<uint8_t> input_;
    size_t position_ = 0;
    size_t maximumChunk_;
    std::mutex writeMutex_;
};
