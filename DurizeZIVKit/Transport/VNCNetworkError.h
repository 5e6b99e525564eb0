#pragma once

#include <exception>
#include <string>

// A failure of the operating system's networking: an errno value, or a name-resolution (getaddrinfo) code.
class VNCNetworkError : public std::exception {
public:
    enum class Domain { posix, dns };

    static VNCNetworkError posix(int errorNumber);
    static VNCNetworkError dns(int resolverCode, int errorNumber = 0);

    Domain domain() const { return domain_; }
    int code() const { return code_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    VNCNetworkError(Domain domain, int code, std::string text)
        : domain_(domain), code_(code), text_(std::move(text)) {}

    Domain domain_;
    int code_;
    std::string text_;
};
