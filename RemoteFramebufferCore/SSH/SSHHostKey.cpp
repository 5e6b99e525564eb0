/*
 * Parses OpenSSH public-key text into a normalised form and derives its SHA-256 fingerprint. The
 * constructor splits the text on single spaces to keep only the algorithm and the Base64 blob, and
 * algorithm() and encodedKey() re-split that stored text on each call. fingerprint() decodes the
 * blob strictly, hashes it with OpenSSL and re-encodes the digest without padding. The splitting,
 * Base64 checks and trimming are private helpers of this file.
 */
#include "SSH/SSHHostKey.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

namespace {

// Splits on single spaces only and skips empty runs, so "a  b " gives {"a", "b"}, while tabs stay
// inside a field. The loop runs while start <= size, so the last field, which has no space after
// it, is taken when find returns npos and end is clamped to the size.
std::vector<std::string_view> spaceSeparatedFields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict Base64: whole quads, padding only at the end. None for anything else.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    // EVP_DecodeBlock writes three bytes for every four characters, padding included, so the
    // padding count is dropped afterwards. A quad ending in "==" yields 3 bytes, then 2 are
    // removed, leaving 1.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    // Only the characters before the padding are checked, so an '=' anywhere else is rejected
    // before OpenSSL sees the text.
    for (size_t i = 0; i < text.size() - padding; ++i) {
        if (!isBase64Character(text[i])) return std::nullopt;
    }
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    // Any result other than exactly size / 4 * 3 bytes counts as malformed input.
    if (decoded < 0 || static_cast<size_t>(decoded) != bytes.size()) return std::nullopt;
    bytes.resize(bytes.size() - padding);
    return bytes;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view whitespace = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(whitespace);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

SSHHostKey::SSHHostKey(std::string_view openSSH) {
    const auto fields = spaceSeparatedFields(openSSH);
    if (fields.size() >= 2) {
        // Rebuilding with a single space makes texts that differ only in spacing or a trailing
        // comment compare and hash equal.
        openSSH_ = std::string(fields[0]) + " " + std::string(fields[1]);
    } else {
        openSSH_ = trimmed(openSSH);
    }
}

std::string SSHHostKey::algorithm() const {
    const auto fields = spaceSeparatedFields(openSSH_);
    return fields.empty() ? std::string() : std::string(fields[0]);
}

std::string SSHHostKey::encodedKey() const {
    const auto fields = spaceSeparatedFields(openSSH_);
    return fields.size() < 2 ? std::string() : std::string(fields[1]);
}

std::optional<std::string> SSHHostKey::fingerprint() const {
    // Text with fewer than two fields gives an empty encoded key, which fails decoding and so has
    // no fingerprint.
    const auto blob = decodeBase64(encodedKey());
    if (!blob || blob->empty()) return std::nullopt;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int digestLength = 0;
    if (EVP_Digest(blob->data(), blob->size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) return std::nullopt;
    // A 32-byte digest encodes to 4 * ((32 + 2) / 3) = 44 characters, and one more byte holds the
    // NUL that EVP_EncodeBlock writes.
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
    std::string text(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}
