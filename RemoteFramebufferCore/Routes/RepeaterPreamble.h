#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The repeater's greeting and the viewer's 250-byte block that names the server to reach, with the
// checks on both. A repeater greets like an RFB server announcing version 000.000; anything else of
// the right length is a VNC server answering directly, and is refused before anything is sent to it.
class RepeaterPreamble {
public:
    static constexpr size_t protocolVersionLength = 12;
    static constexpr std::string_view sentinelVersionField = "000.000";
    static constexpr std::array<uint8_t, 12> banner = {0x52, 0x46, 0x42, 0x20, 0x30, 0x30,
                                                       0x30, 0x2E, 0x30, 0x30, 0x30, 0x0A};
    static constexpr std::string_view identifierPrefix = "ID:";
    static constexpr size_t identifierBufferLength = 250;
    static constexpr size_t maximumTextLength = identifierBufferLength - 1;  // the block ends in a zero byte

    // Reach the server registered under this repeater ID.
    struct Identifier {
        std::string identifier;
        bool operator==(const Identifier&) const = default;
    };
    // Ask the repeater to connect on to this host and port.
    struct Target {
        std::string host;
        uint16_t port = 0;
        bool operator==(const Target&) const = default;
    };
    using Mode = std::variant<Identifier, Target>;

    class Failure : public std::exception {
    public:
        enum class Kind {
            malformedProtocolVersion,
            notARepeater,
            identifierTooLong,
            targetPortInvalid,
            identifierEmpty,
            identifierNotPrintableASCII,
            targetHostEmpty,
            targetHostNotPrintableASCII,
            targetHostContainsColon,
        };

        static Failure malformedProtocolVersion(size_t length);
        static Failure notARepeater(std::string versionField);
        static Failure identifierTooLong(size_t length, size_t maximum);
        static Failure targetPortInvalid(uint16_t port);
        static Failure simple(Kind kind);

        Kind kind() const { return kind_; }
        size_t length() const { return length_; }
        size_t maximum() const { return maximum_; }
        uint16_t port() const { return port_; }
        const std::string& versionField() const { return versionField_; }

        std::string description() const;           // for logs and developers
        std::string localizedDescription() const;   // what the session shows
        const char* what() const noexcept override { return localized_.c_str(); }

    private:
        explicit Failure(Kind kind);
        void finish();
        Kind kind_;
        size_t length_ = 0;
        size_t maximum_ = 0;
        uint16_t port_ = 0;
        std::string versionField_;
        std::string localized_;
    };

    static std::vector<uint8_t> identifierBuffer(std::string_view identifier);
    static std::vector<uint8_t> targetBuffer(std::string_view host, uint16_t port);
    static std::vector<uint8_t> reply(const Mode& mode);

    // True for a repeater's greeting, false for any other 12 bytes; throws malformedProtocolVersion otherwise.
    static bool isRepeaterBanner(std::span<const uint8_t> greeting);
    // Bytes 4 to 10 of a 12-byte greeting (else all of it), as UTF-8 with invalid sequences replaced.
    static std::string versionField(std::span<const uint8_t> greeting);
};
