#pragma once

#include "TestProcess.h"

#include <string>
#include <vector>

namespace testsupport {

// A TigerVNC Xvnc on a free display and a free loopback port, stopped when this object goes.
class XvncServer {
public:
    struct Options {
        std::string securityTypes = "None";  // empty: given in extraArguments, or Xvnc's default
        std::string password;  // for VncAuth
        std::string geometry = "640x480";
        std::vector<std::string> extraArguments;
    };

    explicit XvncServer(Options options);
    ~XvncServer() = default;

    bool isReady() const { return ready_; }
    uint16_t port() const { return port_; }
    int display() const { return display_; }
    std::string displayName() const { return ":" + std::to_string(display_); }
    const std::string& directory() const { return directory_; }
    std::string logText() const;

    // Runs an X client command line against this display.
    CommandResult runOnDisplay(const std::string& commandLine) const;
    // Sets the root window to a colourful picture, so snapshots have something to compare.
    bool paintTestPattern() const;
    // Sets the root window to the picture `convert` draws with these arguments (size included).
    bool paintPicture(const std::string& convertArguments) const;
    // Captures the root window as the X server itself holds it.
    bool capture(const std::string& pngPath) const;

private:
    std::string directory_;
    int display_ = 0;
    uint16_t port_ = 0;
    bool ready_ = false;
    BackgroundProcess process_;
};

// Paints the root window of `display` with what `convert` draws; shared by both servers.
bool paintRootWindow(const std::string& displayName, const std::string& directory, const std::string& convertArguments);

// An Xvfb display served by x11vnc on a free loopback port (x11vnc speaks encodings Xvnc does not,
// such as CoRRE), stopped when this object goes.
class X11vncServer {
public:
    explicit X11vncServer(const std::string& geometry = "640x480");

    bool isReady() const { return ready_; }
    uint16_t port() const { return port_; }
    std::string displayName() const { return ":" + std::to_string(display_); }
    const std::string& directory() const { return directory_; }
    CommandResult runOnDisplay(const std::string& commandLine) const;
    bool paintTestPattern(const std::string& convertArguments) const;
    bool capture(const std::string& pngPath) const;

private:
    std::string directory_;
    int display_ = 0;
    uint16_t port_ = 0;
    bool ready_ = false;
    BackgroundProcess xvfb_;
    BackgroundProcess x11vnc_;
};

// ImageMagick's count of pixels that differ by more than `fuzzPercent` in any channel; -1 on failure.
long countDifferentPixels(const std::string& a, const std::string& b, double fuzzPercent);

}  // namespace testsupport
