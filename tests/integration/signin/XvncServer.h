#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A TigerVNC Xvnc started for one test on a free display and a free loopback port, and always stopped
// with it. Its output goes to a log file kept in the temporary folder while it runs.
class XvncServer {
public:
    static constexpr const char* executable = "/usr/bin/Xvnc";
    static bool isInstalled();

    // `arguments` follow the display, the port and the loopback-only options. Throws when no server
    // would listen.
    explicit XvncServer(const std::vector<std::string>& arguments);
    ~XvncServer();
    XvncServer(const XvncServer&) = delete;
    XvncServer& operator=(const XvncServer&) = delete;

    uint16_t port() const { return port_; }
    int display() const { return display_; }
    std::string log() const;  // what the server printed

private:
    bool start(int display, uint16_t port, const std::vector<std::string>& arguments);
    void stop();

    pid_t pid_ = -1;
    int display_ = -1;
    uint16_t port_ = 0;
    std::string logPath_;
};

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
