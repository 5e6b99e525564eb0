#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A password for VNC authentication, which uses only the first eight bytes of the password's UTF-8
// encoding. This type tells the user so while they type.
class VNCPassword {
public:
    static constexpr size_t significantLength = 8;

    explicit VNCPassword(std::string password) : entered(std::move(password)) {}

    // The first eight bytes; a multi-byte character may be cut in the middle.
    std::vector<uint8_t> significantBytes() const;
    // The longest run of whole characters (Unicode scalar values) from the start that fits in
    // eight bytes.
    std::string significant() const;
    bool isTruncated() const { return entered.size() > significantLength; }
    // Whether VNC authentication would treat both the same.
    bool isEquivalent(const VNCPassword& other) const { return significantBytes() == other.significantBytes(); }
    // Shown under the password box when more than eight bytes were typed.
    std::optional<std::string> truncationWarning() const;

    friend bool operator==(const VNCPassword&, const VNCPassword&) = default;

    std::string entered;  // the password as typed, in UTF-8
};
