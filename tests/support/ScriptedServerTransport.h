#pragma once

#include "Bytes.h"
#include "Transport/VNCTransport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

// An in-memory transport whose peer is the test: the test plays the server, feeding the bytes the
// client reads and taking each client write as one message, so write boundaries and order are visible.
// Ready from creation, so the engine never starts it.
class ScriptedServerTransport final : public VNCTransport {
public:
    static constexpr std::chrono::seconds defaultWait{10};

    // Server side.
    void send(std::span<const uint8_t> bytes);
    void send(std::initializer_list<uint8_t> bytes) { send(std::span(bytes.begin(), bytes.size())); }
    void sendUInt16(uint16_t value);
    void sendUInt32(uint32_t value);
    void sendString(const std::string& text) { send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())); }
    void closeFromServer();  // the client's reads fail once the bytes sent so far are used up
    // The client's next write, or none when it did not come in time or the transport ended.
    std::optional<std::vector<uint8_t>> nextWrite(std::chrono::milliseconds wait = defaultWait);
    std::vector<std::vector<uint8_t>> takeWrites();  // every write not yet taken
    bool wasCancelled() const;
    size_t unreadByteCount() const;

    // VNCTransport
    bool isTransportReady() const override;
    VNCTransportState transportState() const override;
    void setTransportStateHandler(StateHandler handler) override;
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override {}
    void cancelTransport() override;
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override;
    void writeTransport(std::span<const uint8_t> data) override;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> toClient_;
    std::deque<std::vector<uint8_t>> fromClient_;
    bool serverClosed_ = false;
    bool cancelled_ = false;
    StateHandler handler_;
};

}  // namespace testsupport
