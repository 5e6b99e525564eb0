#pragma once

#include <cstdint>
#include <string>

enum class VNCAuthenticationType : int64_t { vnc = 0, appleRemoteDesktop = 1, ultraVNCMSLogonII = 2 };

inline bool requiresUsername(VNCAuthenticationType type) { return type != VNCAuthenticationType::vnc; }
inline bool requiresPassword(VNCAuthenticationType) { return true; }

// What the delegate supplies when the engine asks for a credential.
class VNCCredential {
public:
    virtual ~VNCCredential() = default;
};

class VNCPasswordCredential final : public VNCCredential {
public:
    explicit VNCPasswordCredential(std::string p) : password(std::move(p)) {}
    std::string password;
};

class VNCUsernamePasswordCredential final : public VNCCredential {
public:
    VNCUsernamePasswordCredential(std::string u, std::string p) : username(std::move(u)), password(std::move(p)) {}
    std::string username;
    std::string password;
};
