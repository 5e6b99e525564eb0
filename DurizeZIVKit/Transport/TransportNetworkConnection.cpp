#include "Transport/TransportNetworkConnection.h"

#include "Connection/VNCError.h"

NetworkConnectionStatus NetworkConnectionStatus::from(const VNCTransportState& state) {
    using T = VNCTransportState::Kind;
    switch (state.kind) {
    case T::waiting: return {Kind::waiting, state.error};
    case T::failed: return {Kind::failed, state.error};
    case T::setup: return {Kind::setup, nullptr};
    case T::preparing: return {Kind::preparing, nullptr};
    case T::ready: return {Kind::ready, nullptr};
    case T::cancelled: return {Kind::cancelled, nullptr};
    }
    return {Kind::unknown, nullptr};
}

TransportNetworkConnection::TransportNetworkConnection(std::shared_ptr<VNCTransport> transport)
    : transport_(std::move(transport)), current_(transport_.get()) {}

std::shared_ptr<VNCTransport> TransportNetworkConnection::transport() const {
    std::lock_guard lock(mutex_);
    return transport_;
}

void TransportNetworkConnection::installHandler(VNCTransport& transport) {
    if (!statusUpdateHandler_) {
        transport.setTransportStateHandler(nullptr);
        return;
    }
    transport.setTransportStateHandler(
        [handler = statusUpdateHandler_](const VNCTransportState& state) { handler(NetworkConnectionStatus::from(state)); });
}

void TransportNetworkConnection::replaceTransport(std::shared_ptr<VNCTransport> newTransport) {
    std::lock_guard lock(mutex_);
    transport_->setTransportStateHandler(nullptr);
    retired_.push_back(std::move(transport_));
    transport_ = std::move(newTransport);
    current_ = transport_.get();
    installHandler(*transport_);
}

void TransportNetworkConnection::setStatusUpdateHandler(StatusUpdateHandler handler) {
    std::shared_ptr<VNCTransport> transport;
    {
        std::lock_guard lock(mutex_);
        statusUpdateHandler_ = std::move(handler);
        transport = transport_;
        // Installed under the lock so a concurrent replacement cannot pair the old handler with the new transport.
        installHandler(*transport);
    }
}

void TransportNetworkConnection::start(const std::shared_ptr<VNCDispatchQueue>& queue) { transport()->startTransport(queue); }

void TransportNetworkConnection::cancel() { transport()->cancelTransport(); }

void TransportNetworkConnection::write(std::span<const uint8_t> data) { current_->writeTransport(data); }

void TransportNetworkConnection::readExact(uint8_t* out, size_t length, size_t chunkMinimum, size_t chunkMaximum) {
    size_t collected = 0;
    while (collected < length) {
        const size_t remaining = length - collected;
        const size_t maximum = std::min(remaining, chunkMaximum);
        const size_t minimum = std::min(chunkMinimum, maximum);
        size_t got = current_->readTransport(minimum, maximum, out + collected);
        if (got == 0 || got > maximum) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
        collected += got;
    }
}

std::vector<uint8_t> TransportNetworkConnection::read(size_t length, size_t chunkMinimum, size_t chunkMaximum) {
    std::vector<uint8_t> bytes(length);
    if (length > 0) readExact(bytes.data(), length, chunkMinimum, chunkMaximum);
    return bytes;
}

uint8_t TransportNetworkConnection::readUInt8() {
    uint8_t byte = 0;
    if (current_->readTransport(1, 1, &byte) != 1) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    return byte;
}

uint16_t TransportNetworkConnection::readUInt16() {
    uint8_t b[2];
    readExact(b, 2, 1, 2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t TransportNetworkConnection::readUInt32() {
    uint8_t b[4];
    readExact(b, 4, 1, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

std::string TransportNetworkConnection::readString(size_t length, VNCStringEncoding encoding) {
    if (length < 1) return {};
    std::vector<uint8_t> bytes = read(length);
    return decodeText(bytes, encoding);
}

std::string TransportNetworkConnection::readLengthPrefixedString(VNCStringEncoding encoding) {
    uint32_t length = readUInt32();
    if (length > maximumLengthPrefixedString) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    return readString(length, encoding);
}

std::string TransportNetworkConnection::readDesktopName() {
    uint32_t length = readUInt32();
    if (length > maximumLengthPrefixedString) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    return desktopNameFrom(read(length));
}

bool isValidUTF8(std::span<const uint8_t> s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= n) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string latin1ToUTF8(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
        } else {
            text.push_back(static_cast<char>(0xC0 | (b >> 6)));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return text;
}

std::string decodeText(std::span<const uint8_t> bytes, VNCStringEncoding encoding) {
    std::string text;
    if (encoding == VNCStringEncoding::utf8) {
        if (!isValidUTF8(bytes)) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
        text.assign(bytes.begin(), bytes.end());
    } else {
        text = latin1ToUTF8(bytes);
    }
    // Text ends at its first NUL.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

std::string desktopNameFrom(std::span<const uint8_t> bytes) {
    const std::string decoded = decodeText(bytes, isValidUTF8(bytes) ? VNCStringEncoding::utf8 : VNCStringEncoding::latin1);
    std::string name;
    name.reserve(decoded.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        const auto byte = static_cast<uint8_t>(decoded[i]);
        // C1 controls are U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F in UTF-8.
        const bool isC1 = byte == 0xC2 && i + 1 < decoded.size() && static_cast<uint8_t>(decoded[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || isC1) {
            name += "\uFFFD";
            if (isC1) ++i;
        } else {
            name.push_back(decoded[i]);
        }
    }
    return name;
}
