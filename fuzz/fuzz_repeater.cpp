// libFuzzer target for what a repeater (or whatever answers in its place) sends before relaying: the
// 12-byte greeting, and the 250-byte block built from the route's ID or target address.

#include "Routes/RepeaterPreamble.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

bool isValidUTF8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void greeting(std::span<const uint8_t> bytes) {
    const std::string field = RepeaterPreamble::versionField(bytes);
    check(isValidUTF8(field));
    try {
        const bool repeater = RepeaterPreamble::isRepeaterBanner(bytes);
        check(bytes.size() == RepeaterPreamble::protocolVersionLength);
        check(repeater == (field == RepeaterPreamble::sentinelVersionField));
        if (!repeater) {
            const auto refusal = RepeaterPreamble::Failure::notARepeater(field);
            check(refusal.localizedDescription().find(field) != std::string::npos);
            check(!refusal.description().empty());
        }
    } catch (const RepeaterPreamble::Failure& failure) {
        check(failure.kind() == RepeaterPreamble::Failure::Kind::malformedProtocolVersion);
        check(failure.length() == bytes.size());
        check(bytes.size() != RepeaterPreamble::protocolVersionLength);
    }
}

void block(std::span<const uint8_t> bytes) {
    if (bytes.size() < 3) return;
    const bool byIdentifier = (bytes[0] & 1) != 0;
    const auto port = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    const std::string text(reinterpret_cast<const char*>(bytes.data() + 3), bytes.size() - 3);
    const RepeaterPreamble::Mode mode =
        byIdentifier ? RepeaterPreamble::Mode(RepeaterPreamble::Identifier{text})
                     : RepeaterPreamble::Mode(RepeaterPreamble::Target{text, port});
    try {
        const auto reply = RepeaterPreamble::reply(mode);
        check(reply.size() == RepeaterPreamble::identifierBufferLength);
        check(reply.back() == 0);
        const std::string expected = byIdentifier ? "ID:" + text : text + ":" + std::to_string(port);
        check(expected.size() <= RepeaterPreamble::maximumTextLength);
        check(std::string(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(expected.size())) == expected);
        for (size_t i = expected.size(); i < reply.size(); ++i) check(reply[i] == 0);
        for (char c : text) check(c >= 32 && c <= 126);
    } catch (const RepeaterPreamble::Failure& failure) {
        check(!failure.localizedDescription().empty());
        if (failure.kind() == RepeaterPreamble::Failure::Kind::identifierTooLong) {
            check(failure.length() > failure.maximum());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    greeting(bytes);
    block(bytes);
    return 0;
}
