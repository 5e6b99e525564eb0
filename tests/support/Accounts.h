#pragma once

// Local accounts and password files that servers started by the tests check sign-ins against.

#include <string>

namespace testsupport {

// A VNC password file as TigerVNC's vncpasswd writes it.
bool writeVNCPasswordFile(const std::string& path, const std::string& password);

// A VNC password file in /tmp, removed with this object.
class VNCPasswordFile {
public:
    explicit VNCPasswordFile(const std::string& password);
    ~VNCPasswordFile();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A local account with a password, for PAM-checked plain sign-ins; removed with this object. Only root
// can make one: `isUsable()` is false otherwise.
class TemporaryUser {
public:
    explicit TemporaryUser(const std::string& password);
    ~TemporaryUser();
    bool isUsable() const { return usable_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool usable_ = false;
};

// The local account the SSH tests sign in as, created (as root) when missing and kept.
extern const char* const sshTestUser;
extern const char* const sshTestPassword;
bool ensureSSHTestUser();

}  // namespace testsupport
