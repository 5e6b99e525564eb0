#include "Connection/VNCError.h"
#include "Logging/VNCLogger.h"
#include "Protocol/ExtendedClipboard.h"
#include "Protocol/VNCProtocol.h"
#include "Transport/TransportNetworkConnection.h"

#include <array>
#include <bit>
#include <climits>
#include <algorithm>

namespace VNCProtocol {

namespace {

constexpr uint32_t formatBitsRead = 0x7FFF;  // bits 0-14

// Reads and drops `count` bytes through a fixed buffer, so an announced length costs no memory.
void skip(TransportNetworkConnection& connection, uint64_t count) {
    std::array<uint8_t, 8192> buffer;
    while (count > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        connection.readExact(buffer.data(), piece, 1, piece);
        count -= piece;
    }
}

ServerCutText::ExtendedServerCutText readExtended(TransportNetworkConnection& connection, VNCLogger& logger,
                                                  uint64_t payloadLength, size_t maximumTextLength) {
    using Extended = ServerCutText::ExtendedServerCutText;
    if (payloadLength < 4) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    const uint32_t flags = connection.readUInt32();
    uint64_t consumed = 4;
    Extended extended;
    extended.flags = flags;
    if (flags & Extended::Action::caps) {
        logger.logDebug([] { return std::string("ExtendedServerCutText Caps"); });
        const unsigned formats = static_cast<unsigned>(std::popcount(flags & formatBitsRead));
        if (consumed + 4u * formats > payloadLength) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
        std::vector<uint32_t> sizes(formats);
        for (auto& size : sizes) size = connection.readUInt32();
        consumed += 4u * formats;
        extended.serverCapabilities = Extended::ServerCapabilities{Extended::Format{flags & formatBitsRead},
                                                                   Extended::Action{flags}, std::move(sizes)};
    } else {
        // Exactly one action; the format bits say which formats it is about.
        const char* name = nullptr;
        switch (flags & VNCExtendedClipboard::actionMask) {
        case Extended::Action::request: name = "ExtendedServerCutText Request"; break;
        case Extended::Action::peek: name = "ExtendedServerCutText Peek"; break;
        case Extended::Action::notify: name = "ExtendedServerCutText Notify"; break;
        case Extended::Action::provide: name = "ExtendedServerCutText Provide"; break;
        default: throw VNCError(VNCProtocolError::unexpectedExtendedServerCutTextAction(flags));
        }
        logger.logDebug([name] { return std::string(name); });
        if ((flags & VNCExtendedClipboard::actionProvide) && (flags & VNCExtendedClipboard::formatText)) {
            extended.text = VNCExtendedClipboard::readProvidedText(connection, payloadLength - consumed, maximumTextLength);
            return extended;
        }
    }
    // Whatever else the payload holds is not used, but must leave the stream.
    skip(connection, payloadLength - consumed);
    return extended;
}

}  // namespace

ServerCutText ServerCutText::read(TransportNetworkConnection& connection, VNCLogger& logger,
                                  size_t maximumExtendedTextLength) {
    uint8_t padding[3];
    connection.readExact(padding, 3, 1, 3);
    const int32_t length = connection.readInt32();
    ServerCutText message;
    if (length < 0) {
        // The negation of the smallest length does not fit the 32-bit payload length.
        if (length == INT32_MIN) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
        message.extended = readExtended(connection, logger, static_cast<uint64_t>(-static_cast<int64_t>(length)),
                                        maximumExtendedTextLength);
        return message;
    }
    if (length > maximumTextLength) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    message.text = connection.readString(static_cast<size_t>(length), VNCStringEncoding::latin1);
    return message;
}

}  // namespace VNCProtocol
