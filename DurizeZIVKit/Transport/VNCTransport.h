#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class VNCDispatchQueue;

struct VNCTransportState {
    enum class Kind { waiting, failed, setup, preparing, ready, cancelled };

    Kind kind = Kind::setup;
    std::exception_ptr error;  // waiting and failed only

    static VNCTransportState waiting(std::exception_ptr e) { return {Kind::waiting, std::move(e)}; }
    static VNCTransportState failed(std::exception_ptr e) { return {Kind::failed, std::move(e)}; }
    static VNCTransportState setup() { return {Kind::setup, nullptr}; }
    static VNCTransportState preparing() { return {Kind::preparing, nullptr}; }
    static VNCTransportState ready() { return {Kind::ready, nullptr}; }
    static VNCTransportState cancelled() { return {Kind::cancelled, nullptr}; }

    std::string description() const;
};

// The byte transport every route provides to the engine.
//
// Threads: after the handshake, one read may be outstanding alongside up to two writes; the bytes of
// each write go out contiguously. The state handler may be called on any thread and is held strongly.
// After cancelTransport(), reads and writes in flight or issued later fail or return.
class VNCTransport {
public:
    using StateHandler = std::function<void(const VNCTransportState&)>;

    virtual ~VNCTransport() = default;

    virtual bool isTransportReady() const = 0;
    virtual VNCTransportState transportState() const = 0;
    virtual void setTransportStateHandler(StateHandler handler) = 0;
    virtual void startTransport(const std::shared_ptr<VNCDispatchQueue>& queue) = 0;
    virtual void cancelTransport() = 0;

    // Blocks until at least minimumLength and at most maximumLength bytes have been copied into
    // `buffer` (which holds maximumLength bytes) and returns how many. Throws on failure.
    virtual size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) = 0;

    // The bytes that already arrived and wait in the transport's own buffer, to be used in place
    // instead of copied out; none when the transport keeps no buffer. Valid until the next read.
    virtual std::span<const uint8_t> bufferedBytes() { return {}; }
    // Drops the first `length` (at most bufferedBytes().size()) of them, as a read would.
    virtual void consumeBuffered(size_t length) { (void)length; }

    // Returns once every byte has been handed to the connection. Throws on failure.
    virtual void writeTransport(std::span<const uint8_t> data) = 0;

    // Convenience over readTransport for callers that want a fresh buffer.
    std::vector<uint8_t> readTransportBytes(size_t minimumLength, size_t maximumLength);
};
