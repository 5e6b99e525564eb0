#pragma once

#include <string>

// The result of reading one credential where a failure to read must be shown rather than hidden:
// a saved value, nothing saved, or something saved that could not be read.
class CredentialRead {
public:
    enum class Kind { value, absent, unreadable };

    static CredentialRead value(std::string text) { return CredentialRead(Kind::value, std::move(text)); }
    static CredentialRead absent() { return CredentialRead(Kind::absent, {}); }
    static CredentialRead unreadable() { return CredentialRead(Kind::unreadable, {}); }

    Kind kind() const { return kind_; }
    // The value's text; empty for the other cases.
    const std::string& text() const { return text_; }
    bool isUnreadable() const { return kind_ == Kind::unreadable; }

    friend bool operator==(const CredentialRead&, const CredentialRead&) = default;

private:
    CredentialRead(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};
