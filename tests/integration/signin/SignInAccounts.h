#pragma once

#include <string>

// A VNC password file made with TigerVNC's vncpasswd, removed with this object.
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
