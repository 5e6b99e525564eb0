#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// An SSH server's public host key in OpenSSH text form ("<algorithm> <Base64 blob>"), with its
// SHA-256 fingerprint as OpenSSH prints it. Equal when the texts are equal.
class SSHHostKey {
public:
    // Keeps the first two space-separated fields (dropping a trailing comment and extra spaces), or,
    // with fewer than two, the text trimmed of surrounding white space.
    explicit SSHHostKey(std::string_view openSSH);

    const std::string& openSSH() const { return openSSH_; }
    std::string algorithm() const;
    std::string encodedKey() const;
    // "SHA256:" and the unpadded Base64 of the digest of the key blob; none if the blob is not valid
    // Base64 or is empty.
    std::optional<std::string> fingerprint() const;

    bool operator==(const SSHHostKey& other) const { return openSSH_ == other.openSSH_; }

private:
    std::string openSSH_;
};

template <>
struct std::hash<SSHHostKey> {
    size_t operator()(const SSHHostKey& key) const noexcept { return std::hash<std::string>{}(key.openSSH()); }
};
