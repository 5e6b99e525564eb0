#pragma once

#include "Transport/VNCTransport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

enum class VNCStringEncoding { utf8, latin1 };

// The engine-internal status; no transport state produces `unknown`.
struct NetworkConnectionStatus {
    enum class Kind { waiting, failed, unknown, setup, preparing, ready, cancelled };
    Kind kind = Kind::setup;
    std::exception_ptr error;

    static NetworkConnectionStatus from(const VNCTransportState& state);
};

// Presents a VNCTransport to the protocol code and carries the framing reads.
//
// Threads: reads come from one thread at a time (the handshake, then the receive loop); writes may
// come from two. replaceTransport() is called only during the handshake, from the reading thread.
class TransportNetworkConnection {
public:
    using StatusUpdateHandler = std::function<void(const NetworkConnectionStatus&)>;

    explicit TransportNetworkConnection(std::shared_ptr<VNCTransport> transport);

    std::shared_ptr<VNCTransport> transport() const;
    void replaceTransport(std::shared_ptr<VNCTransport> newTransport);

    bool isReady() const { return current_->isTransportReady(); }
    NetworkConnectionStatus status() const { return NetworkConnectionStatus::from(current_->transportState()); }
    void start(const std::shared_ptr<VNCDispatchQueue>& queue);
    void cancel();
    void setStatusUpdateHandler(StatusUpdateHandler handler);

    void write(std::span<const uint8_t> data);
    size_t readChunk(size_t minimumLength, size_t maximumLength, uint8_t* out) {
        return current_->readTransport(minimumLength, maximumLength, out);
    }
    // Bytes already received and waiting in the transport, for use in place (see VNCTransport).
    std::span<const uint8_t> bufferedBytes() { return current_->bufferedBytes(); }
    void consumeBuffered(size_t length) { current_->consumeBuffered(length); }

    // Exact-length read into `out`, asking the transport for chunks of chunkMinimum..chunkMaximum
    // bytes and never more than still needed.
    void readExact(uint8_t* out, size_t length, size_t chunkMinimum, size_t chunkMaximum);
    void readExact(std::span<uint8_t> out) { readExact(out.data(), out.size(), 1, out.size()); }
    std::vector<uint8_t> read(size_t length, size_t chunkMinimum, size_t chunkMaximum);
    std::vector<uint8_t> read(size_t length) { return read(length, 1, length); }

    uint8_t readUInt8();
    bool readBool() { return readUInt8() != 0; }
    uint16_t readUInt16();
    uint32_t readUInt32();
    int32_t readInt32() { return static_cast<int32_t>(readUInt32()); }
    std::string readString(size_t length, VNCStringEncoding encoding);
    std::string readLengthPrefixedString(VNCStringEncoding encoding);
    // A desktop name: length-prefixed like readLengthPrefixedString, decoded with desktopNameFrom.
    std::string readDesktopName();

    static constexpr uint32_t maximumLengthPrefixedString = 65536;

private:
    void installHandler(VNCTransport& transport);

    mutable std::mutex mutex_;
    std::shared_ptr<VNCTransport> transport_;
    std::vector<std::shared_ptr<VNCTransport>> retired_;  // replaced transports stay alive with the adapter
    VNCTransport* current_;  // the reading thread's view of transport_
    StatusUpdateHandler statusUpdateHandler_;
};

// Decoding helpers shared by the string reads and the clipboard.
bool isValidUTF8(std::span<const uint8_t> bytes);
std::string latin1ToUTF8(std::span<const uint8_t> bytes);
std::string decodeText(std::span<const uint8_t> bytes, VNCStringEncoding encoding);  // throws invalidData
// A desktop name as UTF-8 when its bytes are valid UTF-8, otherwise as Latin-1 (what older servers
// send), cut at its first NUL, with every control character (C0, DEL, C1) replaced by U+FFFD so
// that no terminal escape or line break reaches a title or a log.
std::string desktopNameFrom(std::span<const uint8_t> bytes);
