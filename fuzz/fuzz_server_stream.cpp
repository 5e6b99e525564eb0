// Feeds arbitrary bytes to a VNCConnection as everything a server says: the handshake, then
// messages. Every input must end in an orderly disconnect, never a crash, hang or runaway allocation.
#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

class FuzzTransport final : public VNCTransport {
public:
    FuzzTransport(const uint8_t* data, size_t size) : data_(data, data + size) {}
    bool isTransportReady() const override { return !cancelled_; }
    VNCTransportState transportState() const override {
        return cancelled_ ? VNCTransportState::cancelled() : VNCTransportState::ready();
    }
    void setTransportStateHandler(StateHandler) override {}
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override {}
    void cancelTransport() override { cancelled_ = true; }
    size_t readTransport(size_t, size_t maximumLength, uint8_t* buffer) override {
        std::lock_guard lock(mutex_);
        const size_t count = std::min(maximumLength, data_.size() - position_);
        if (count == 0 || cancelled_) throw VNCError::connection(VNCConnectionError::Kind::closed);
        std::memcpy(buffer, data_.data() + position_, count);
        position_ += count;
        return count;
    }
    void writeTransport(std::span<const uint8_t>) override {
        if (cancelled_) throw VNCError::connection(VNCConnectionError::Kind::cancelled);
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> data_;
    size_t position_ = 0;
    std::atomic<bool> cancelled_{false};
};

class FuzzDelegate final : public VNCConnectionDelegate {
public:
    void connectionStateDidChange(VNCConnection&, const VNCConnectionState& state) override {
        if (state.status != VNCConnectionStatus::disconnected) return;
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void connectionCredentialFor(VNCConnection&, VNCAuthenticationType type,
                                 std::function<void(std::shared_ptr<VNCCredential>)> completion) override {
        if (requiresUsername(type)) return completion(std::make_shared<VNCUsernamePasswordCredential>("user", "pw"));
        completion(std::make_shared<VNCPasswordCredential>("password"));
    }
    void connectionDidCreateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&) override {}
    void connectionDidResizeFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&) override {}
    void connectionDidUpdateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&, uint16_t, uint16_t,
                                        uint16_t, uint16_t) override {}
    void connectionDidUpdateCursor(VNCConnection&, const std::shared_ptr<const VNCCursor>&) override {}
    void waitForEnd() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the colour depth, so every pixel path is reached, which extensions are
    // on, so their server messages (fences, layouts, key-event confirmations) are read too, and how
    // many threads decode.
    static const VNCColorDepth depths[] = {VNCColorDepth::depth24, VNCColorDepth::depth16, VNCColorDepth::depth8};
    VNCConnectionSettings settings;
    settings.colorDepth = depths[data[0] % 3];
    settings.isContinuousUpdatesEnabled = (data[0] & 0x10) != 0;
    settings.isExtendedKeyEventEnabled = (data[0] & 0x20) != 0;
    // Rectangles go through the decode thread unless the input asks for the receive thread alone.
    settings.decodeThreadCount = (data[0] & 0x40) ? 0 : 1 + ((data[0] & 0x80) ? 1 : 0);
    auto transport = std::make_shared<FuzzTransport>(data + 1, size - 1);
    auto logger = std::make_shared<VNCCustomLogger>(nullptr, nullptr, nullptr, nullptr);
    auto connection = VNCConnection::create(settings, logger);
    auto delegate = std::make_shared<FuzzDelegate>();
    connection->setDelegate(delegate);
    connection->setTransportProvider([transport](const std::string&, uint16_t) { return transport; });
    connection->connect();
    delegate->waitForEnd();
    connection->disconnect();
    // The engine's threads hold the connection until they finish; let them, so each input's
    // memory is released within the input.
    while (connection.use_count() > 1) std::this_thread::yield();
    return 0;
}
