/*
 * Builds and checks the two messages of a repeater preamble: it tests a 12-byte greeting for the
 * 000.000 version field and turns a repeater ID, or a host and port, into the zero-padded 250-byte
 * block the viewer sends back. reply chooses identifierBuffer or targetBuffer from the Mode, and
 * both end in zeroFilled, which enforces the length limit. Every check throws a Failure whose
 * shown text is computed once when it is built, so what() returns a pointer into the object
 * itself. versionField decodes the greeting's version bytes for the notARepeater message.
 */
#include "Routes/RepeaterPreamble.h"

#include <algorithm>

namespace {

// Accepts only bytes 32 through 126, so a space passes but tabs, newlines and every byte of 128 or
// more fail; an empty view passes, which is why callers test for empty first.
bool isPrintableASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 32 && byte <= 126;
    });
}

// The limit is maximumTextLength (249), one short of the block, so at least one zero byte always
// follows the text. Example: "ID:" plus a 246-character ID is 249 bytes and fits; a 247-character
// ID gives 250 and throws identifierTooLong(250, 249).
std::vector<uint8_t> zeroFilled(std::string_view text) {
    if (text.size() > RepeaterPreamble::maximumTextLength) {
        throw RepeaterPreamble::Failure::identifierTooLong(text.size(), RepeaterPreamble::maximumTextLength);
    }
    std::vector<uint8_t> block(RepeaterPreamble::identifierBufferLength, 0);
    std::copy(text.begin(), text.end(), block.begin());
    return block;
}

// UTF-8 decoding that replaces each maximal invalid subsequence with U+FFFD.
std::string decodeReplacingInvalid(std::span<const uint8_t> bytes) {
    static constexpr const char* replacement = "\xEF\xBF\xBD";
    std::string text;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // length stays 0 for a lead byte that can start no sequence: a bare continuation byte
        // (0x80 to 0xBF), 0xC0, 0xC1, or 0xF5 and above.
        size_t length = 0;
        uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // Narrowing the second byte's range refuses overlong forms after 0xE0 and 0xF0,
            // surrogates after 0xED, and code points above U+10FFFF after 0xF4.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            text += replacement;
            ++i;
            continue;
        }
        // Counts the lead plus each in-range continuation byte, stopping at the first bad byte or
        // the end of input. Example: E2 82 at the end reaches 2 of 3, so one U+FFFD replaces both;
        // E0 80 stops at 1 because 0x80 is below 0xA0, so E0 gets one U+FFFD and 0x80 is read next
        // as a lead and gets its own.
        size_t valid = 1;
        while (valid < length && i + valid < bytes.size()) {
            const uint8_t byte = bytes[i + valid];
            const uint8_t lo = valid == 1 ? low : 0x80;
            const uint8_t hi = valid == 1 ? high : 0xBF;
            if (byte < lo || byte > hi) break;
            ++valid;
        }
        if (valid == length) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            text += replacement;
        }
        // Skipping only the accepted prefix lets the byte that broke a sequence start the next
        // one.
        i += valid;
    }
    return text;
}

}  // namespace

RepeaterPreamble::Failure::Failure(Kind kind) : kind_(kind) {}

// Each factory sets its payload before finish(), because finish() caches localizedDescription(),
// which reads those fields.
RepeaterPreamble::Failure RepeaterPreamble::Failure::malformedProtocolVersion(size_t length) {
    Failure f(Kind::malformedProtocolVersion);
    f.length_ = length;
    f.finish();
    return f;
}

RepeaterPreamble::Failure RepeaterPreamble::Failure::notARepeater(std::string versionField) {
    Failure f(Kind::notARepeater);
    f.versionField_ = std::move(versionField);
    f.finish();
    return f;
}

RepeaterPreamble::Failure RepeaterPreamble::Failure::identifierTooLong(size_t length, size_t maximum) {
    Failure f(Kind::identifierTooLong);
    f.length_ = length;
    f.maximum_ = maximum;
    f.finish();
    return f;
}

RepeaterPreamble::Failure RepeaterPreamble::Failure::targetPortInvalid(uint16_t port) {
    Failure f(Kind::targetPortInvalid);
    f.port_ = port;
    f.finish();
    return f;
}

RepeaterPreamble::Failure RepeaterPreamble::Failure::simple(Kind kind) {
    Failure f(kind);
    f.finish();
    return f;
}

void RepeaterPreamble::Failure::finish() { localized_ = localizedDescription(); }

std::string RepeaterPreamble::Failure::description() const {
    switch (kind_) {
    case Kind::malformedProtocolVersion:
        return "Expected a 12-byte ProtocolVersion message, got " + std::to_string(length_) + " bytes.";
    case Kind::notARepeater:
        return "Expected a repeater, but the peer announced RFB version “" + versionField_ +
               "”. That is a VNC server answering directly — check the repeater’s host and port.";
    case Kind::identifierTooLong:
        return "The repeater ID is too long: 'ID:' plus the ID is " + std::to_string(length_) + " bytes and at most " +
               std::to_string(maximum_) + " fit in the 250-byte buffer.";
    case Kind::targetPortInvalid: return "Port " + std::to_string(port_) + " is not a destination.";
    case Kind::identifierEmpty: return "The repeater ID is empty.";
    case Kind::identifierNotPrintableASCII: return "The repeater ID must be printable ASCII.";
    case Kind::targetHostEmpty: return "The target host is empty.";
    case Kind::targetHostNotPrintableASCII: return "The target host must be printable ASCII.";
    case Kind::targetHostContainsColon:
        return "The target host contains a colon, which separates the host from the port on the wire. A bracketed "
               "IPv6 literal would need a frame no approved source describes.";
    }
    return {};
}

std::string RepeaterPreamble::Failure::localizedDescription() const {
    switch (kind_) {
    case Kind::malformedProtocolVersion:
        return "The repeater sent " + std::to_string(length_) +
               " bytes where a 12-byte version was expected. It may not be a VNC repeater.";
    case Kind::notARepeater:
        return "That address answered like a VNC server rather than a repeater, so the connection was stopped before "
               "a password was sent. If you meant to reach the server directly, change the connection from Repeater "
               "to Direct. (It announced version " +
               versionField_ + "; a repeater announces 000.000.)";
    case Kind::identifierTooLong:
        return "That repeater ID is " + std::to_string(length_) + " characters and the limit is " +
               std::to_string(maximum_) + ".";
    case Kind::targetPortInvalid: return std::to_string(port_) + " is not a port a repeater can connect to.";
    case Kind::identifierEmpty: return "Enter the repeater ID the server was configured with.";
    case Kind::identifierNotPrintableASCII:
        return "A repeater ID can only contain ordinary printable characters — no accents, spaces or punctuation "
               "beyond the basics.";
    case Kind::targetHostEmpty: return "Enter the address of the machine the repeater should connect you to.";
    case Kind::targetHostNotPrintableASCII: return "That target address contains characters a repeater cannot carry.";
    case Kind::targetHostContainsColon:
        return "Put the target’s port in the Port field rather than after a colon in the address.";
    }
    return {};
}

// Checks run empty, then printable, then length. Example: ID "1234" becomes "ID:1234", 7 bytes
// followed by 243 zeros.
std::vector<uint8_t> RepeaterPreamble::identifierBuffer(std::string_view identifier) {
    if (identifier.empty()) throw Failure::simple(Failure::Kind::identifierEmpty);
    if (!isPrintableASCII(identifier)) throw Failure::simple(Failure::Kind::identifierNotPrintableASCII);
    std::string text(identifierPrefix);
    text += identifier;
    return zeroFilled(text);
}

std::vector<uint8_t> RepeaterPreamble::targetBuffer(std::string_view host, uint16_t port) {
    if (host.empty()) throw Failure::simple(Failure::Kind::targetHostEmpty);
    if (port == 0) throw Failure::targetPortInvalid(port);
    if (!isPrintableASCII(host)) throw Failure::simple(Failure::Kind::targetHostNotPrintableASCII);
    if (host.find(':') != std::string_view::npos) throw Failure::simple(Failure::Kind::targetHostContainsColon);
    std::string text(host);
    text += ':';
    text += std::to_string(port);
    return zeroFilled(text);
}

std::vector<uint8_t> RepeaterPreamble::reply(const Mode& mode) {
    if (const auto* id = std::get_if<Identifier>(&mode)) return identifierBuffer(id->identifier);
    const auto& target = std::get<Target>(mode);
    return targetBuffer(target.host, target.port);
}

// Only bytes 4 through 10 are compared, so any 12 bytes with 000.000 there count as a repeater;
// 003.008 there returns false.
bool RepeaterPreamble::isRepeaterBanner(std::span<const uint8_t> greeting) {
    if (greeting.size() != protocolVersionLength) throw Failure::malformedProtocolVersion(greeting.size());
    return std::equal(sentinelVersionField.begin(), sentinelVersionField.end(), greeting.begin() + 4);
}

// Example: a 12-byte greeting with 003.008 in bytes 4 to 10 yields "003.008"; a greeting of any
// other length is decoded whole.
std::string RepeaterPreamble::versionField(std::span<const uint8_t> greeting) {
    if (greeting.size() == protocolVersionLength) return decodeReplacingInvalid(greeting.subspan(4, 7));
    return decodeReplacingInvalid(greeting);
}
