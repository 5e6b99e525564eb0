#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A 128-bit universally unique identifier. Its text is the canonical 36-character form in
// upper-case hexadecimal with hyphens, which is how saved connections and keyring items name it.
class UUID {
public:
    using Bytes = std::array<uint8_t, 16>;

    // The nil UUID (all zero bits).
    UUID() = default;
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A new random (version 4) UUID from OpenSSL's secure random source. Throws std::runtime_error
    // when the random source fails, rather than hand out a guessable identity.
    static UUID make();

    // Parses the canonical form; either letter case is accepted. None for anything else.
    static std::optional<UUID> fromString(std::string_view text);

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

template <>
struct std::hash<UUID> {
    size_t operator()(const UUID& id) const noexcept;
};
