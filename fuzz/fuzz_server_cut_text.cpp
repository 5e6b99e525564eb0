// Feeds arbitrary bytes to the ServerCutText reader as the body after the type byte: Latin-1 text
// and every extended clipboard message, compressed text included. Each input must end in a message
// or a VNCError, with the provided text never inflated beyond its bound.
#include "Connection/VNCError.h"
#include "Logging/VNCLogger.h"
#include "Protocol/VNCProtocol.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>
#include <cstring>

namespace {

// Hands out the input in pieces and then reports the end, as a closed connection would.
class BytesTransport final : public VNCTransport {
public:
    BytesTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool isTransportReady() const override { return true; }
    VNCTransportState transportState() const override { return VNCTransportState::ready(); }
    void setTransportStateHandler(StateHandler) override {}
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override {}
    void cancelTransport() override {}
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override {
        if (size_ - offset_ < minimumLength) throw VNCError::connection(VNCConnectionError::Kind::closed);
        const size_t count = std::min({maximumLength, size_ - offset_, size_t(4096)});
        std::memcpy(buffer, data_ + offset_, count);
        offset_ += count;
        return count;
    }
    void writeTransport(std::span<const uint8_t>) override {}

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto transport = std::make_shared<BytesTransport>(data, size);
    TransportNetworkConnection connection(transport);
    VNCCustomLogger logger(nullptr, nullptr, nullptr, nullptr);
    try {
        auto message = VNCProtocol::ServerCutText::read(connection, logger, 1 << 20);
        if (message.extended && message.extended->text && message.extended->text->size() > (1u << 20)) __builtin_trap();
    } catch (const VNCError&) {
    }
    return 0;
}
