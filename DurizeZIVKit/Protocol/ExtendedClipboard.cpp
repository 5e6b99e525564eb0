#include "Protocol/ExtendedClipboard.h"

#include "Connection/VNCError.h"
#include "Encodings/ZlibStream.h"
#include "Protocol/BigEndianWriter.h"
#include "Transport/TransportNetworkConnection.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace VNCExtendedClipboard {

namespace {

using VNCBigEndian::put32;

// ClientCutText's header with the negated payload length.
std::vector<uint8_t> header(size_t payloadLength) {
    if (payloadLength > 0x7FFFFFFF) throw std::logic_error("extended clipboard payload above 2 GiB");
    std::vector<uint8_t> d{static_cast<uint8_t>(VNCProtocol::MessageType::clientCutText), 0, 0, 0};
    put32(d, static_cast<uint32_t>(-static_cast<int32_t>(payloadLength)));
    return d;
}

VNCError invalidData() { return VNCError::protocol(VNCProtocolError::Kind::invalidData); }

}  // namespace

VNCProtocol::VNCSendableMessage capsMessage() {
    auto d = header(8);
    put32(d, actionCaps | actionRequest | actionPeek | actionNotify | actionProvide | formatText);
    put32(d, static_cast<uint32_t>(maximumTextLength));
    return {VNCProtocol::MessageType::clientCutText, std::move(d)};
}

VNCProtocol::VNCSendableMessage flagsMessage(uint32_t flags) {
    auto d = header(4);
    put32(d, flags);
    return {VNCProtocol::MessageType::clientCutText, std::move(d)};
}

VNCProtocol::VNCSendableMessage provideTextMessage(std::string_view text) {
    // The size word, the text with CR LF line ends, and the closing NUL.
    std::vector<uint8_t> plain(4);
    plain.reserve(4 + text.size() + text.size() / 16 + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' && (i == 0 || text[i - 1] != '\r')) plain.push_back('\r');
        plain.push_back(static_cast<uint8_t>(c));
    }
    plain.push_back(0);
    const auto length = static_cast<uint32_t>(plain.size() - 4);
    for (int i = 0; i < 4; ++i) plain[size_t(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));

    uLongf compressedLength = compressBound(static_cast<uLong>(plain.size()));
    std::vector<uint8_t> compressed(compressedLength);
    if (compress2(compressed.data(), &compressedLength, plain.data(), static_cast<uLong>(plain.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib could not compress the clipboard text");
    }
    auto d = header(4 + compressedLength);
    d.reserve(d.size() + 4 + compressedLength);
    put32(d, actionProvide | formatText);
    d.insert(d.end(), compressed.begin(), compressed.begin() + static_cast<ptrdiff_t>(compressedLength));
    return {VNCProtocol::MessageType::clientCutText, std::move(d)};
}

std::string textFromWire(std::span<const uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    std::string text;
    text.reserve(static_cast<size_t>(end - bytes.begin()));
    for (auto it = bytes.begin(); it != end; ++it) {
        if (*it == '\r' && it + 1 != end && *(it + 1) == '\n') continue;
        text.push_back(static_cast<char>(*it));
    }
    return text;
}

std::string readProvidedText(TransportNetworkConnection& connection, uint64_t compressedLength, size_t maximumLength) {
    ZlibStream stream;
    std::array<uint8_t, 8192> input;
    std::array<uint8_t, 4> sizeWord{};
    size_t sizeWordFilled = 0;
    std::vector<uint8_t> text;
    std::optional<size_t> textLength;  // known once the size word is in
    auto complete = [&] { return textLength && text.size() == *textLength; };

    while (compressedLength > 0 && !complete()) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(compressedLength, input.size()));
        connection.readExact(input.data(), piece, 1, piece);
        compressedLength -= piece;
        std::span<const uint8_t> pending(input.data(), piece);
        while (!pending.empty() && !complete()) {
            std::span<uint8_t> output;
            if (!textLength) {
                output = std::span(sizeWord).subspan(sizeWordFilled);
            } else {
                const size_t filled = text.size();
                text.resize(std::min(*textLength, filled + 65536));
                output = std::span(text).subspan(filled);
            }
            ZlibStream::Step step;
            try {
                step = stream.inflate(pending, output);
            } catch (const ZlibError&) {
                throw invalidData();
            }
            pending = pending.subspan(step.consumed);
            if (!textLength) {
                sizeWordFilled += step.produced;
                if (sizeWordFilled == 4) {
                    const size_t announced = size_t(sizeWord[0]) << 24 | size_t(sizeWord[1]) << 16 |
                                             size_t(sizeWord[2]) << 8 | sizeWord[3];
                    if (announced > maximumLength) throw invalidData();
                    textLength = announced;
                    text.reserve(std::min<size_t>(announced, 1 << 20));
                }
            } else {
                text.resize(text.size() - (output.size() - step.produced));
            }
            if (step.produced == 0 && step.consumed == 0) {
                if (step.ended || stream.hasEnded()) throw invalidData();  // the stream ended inside the text
                break;  // needs more input
            }
            if (stream.hasEnded() && !complete()) throw invalidData();
        }
    }
    if (!complete()) throw invalidData();
    // Other formats after the text, and any unused input, leave the stream unread by us.
    while (compressedLength > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(compressedLength, input.size()));
        connection.readExact(input.data(), piece, 1, piece);
        compressedLength -= piece;
    }
    return textFromWire(text);
}

}  // namespace VNCExtendedClipboard
