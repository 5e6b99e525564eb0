#pragma once

// X displays with VNC servers on them: TigerVNC's Xvnc, and Xvfb served by x11vnc.

#include "TestFiles.h"
#include "TestProcess.h"

#include <string>
#include <vector>

namespace testsupport {

// An X display number with neither a socket nor a lock file.
int freeDisplay();
// Waits until the display's X socket exists.
bool waitForDisplay(int display, std::chrono::milliseconds limit = 10s);

// An X display with a VNC server on it, as the tests drive both.
class DisplayServer {
public:
    bool isReady() const { return ready_; }
    uint16_t port() const { return port_; }
    int display() const { return display_; }
    std::string displayName() const { return ":" + std::to_string(display_); }
    // A folder of the server's own: its logs, and files the tests make for it.
    const std::string& directory() const { return directory_; }

    // Runs an X client command line against this display.
    CommandResult runOnDisplay(const std::string& commandLine) const;
    // Sets the root window to the picture `convert` draws with these arguments (size included).
    bool paintPicture(const std::string& convertArguments) const;
    // Captures the root window as the X server itself holds it.
    bool capture(const std::string& pngPath) const;
    // Makes `text` this display's clipboard, owned by xclip for as long as the result lives.
    BackgroundProcess ownClipboard(const std::string& text) const;

protected:
    DisplayServer() = default;
    ~DisplayServer() = default;

    std::string directory_;
    int display_ = 0;
    uint16_t port_ = 0;
    bool ready_ = false;
};

// A TigerVNC Xvnc on a free display and a free loopback port, stopped when this object goes.
class XvncServer : public DisplayServer {
public:
    struct Options {
        std::string securityTypes = "None";  // empty: given in extraArguments, or Xvnc's default
        std::string password;  // for VncAuth
        std::string geometry = "640x480";
        std::vector<std::string> extraArguments;
        int display = 0;     // 0: a free one
        uint16_t port = 0;   // 0: a free one
    };

    explicit XvncServer(Options options);

    std::string logText() const;
    // Sets the root window to a colourful picture, so snapshots have something to compare.
    bool paintTestPattern() const;

private:
    BackgroundProcess process_;
};

// An Xvfb display served by x11vnc (which speaks encodings Xvnc does not, such as CoRRE, and can
// call out to a listening viewer or a repeater), stopped when this object goes.
class X11vncServer : public DisplayServer {
public:
    struct Options {
        std::string geometry = "640x480";
        // On a free loopback port; otherwise x11vnc only makes the connections its arguments ask for.
        bool listens = true;
        std::vector<std::string> arguments;  // more x11vnc arguments, e.g. {"-connect", "127.0.0.1:5500"}
    };

    X11vncServer();
    explicit X11vncServer(Options options);
    static bool isAvailable();

private:
    TemporaryFolder folder_;
    BackgroundProcess xvfb_;
    BackgroundProcess x11vnc_;
};

// ImageMagick's count of pixels that differ by more than `fuzzPercent` in any channel; -1 on failure.
long countDifferentPixels(const std::string& a, const std::string& b, double fuzzPercent);

}  // namespace testsupport
