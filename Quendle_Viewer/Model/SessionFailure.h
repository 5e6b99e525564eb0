#pragma once

#include <exception>

// Why a session could not even begin its attempt.
class SessionFailure : public std::exception {
public:
    enum class Kind { noSSHPassword };

    static SessionFailure noSSHPassword() { return SessionFailure(Kind::noSSHPassword); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return "noSSHPassword"; }

private:
    explicit SessionFailure(Kind kind) : kind_(kind) {}
    Kind kind_;
};
