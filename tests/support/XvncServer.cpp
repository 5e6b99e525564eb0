/*
 * Starts X displays with VNC servers for the tests, and gives them helpers that run X clients and
 * ImageMagick as shell commands. Both server constructors try up to three times, choosing a
 * display (and port) on each try. They set ready_ only when the VNC port accepts and the process
 * is still running. DisplayServer's helpers then run commands with DISPLAY set to display_ and
 * keep their files in directory_.
 */
#include "XvncServer.h"

#include "Accounts.h"
#include "Loopback.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// A display counts as taken if either its X socket or its lock file exists.
bool displayExists(int display) {
    return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock");
}

}  // namespace

int freeDisplay() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Spreads tries over displays 20 to 419, starting from the process ID, so parallel test
        // processes start apart. For example, with pid 1000 the first try is 220 (7000 % 400 =
        // 200) and the second is 233 (7013 % 400 = 213).
        const int display = 20 + (::getpid() * 7 + attempt * 13) % 400;
        if (!displayExists(display)) return display;
    }
    // After 200 taken displays it falls back to 99.
    return 99;
}

bool waitForDisplay(int display, std::chrono::milliseconds limit) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    return waitUntil([&] { return std::filesystem::exists(socket); }, limit, 20ms);
}

XvncServer::XvncServer(Options options) {
    directory_ = makeTemporaryDirectory();
    // Each try chooses a new value only for a display or port left at 0 in options; a value given
    // in options is reused on every try.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        display_ = options.display ? options.display : freeDisplay();
        port_ = options.port ? options.port : freeTCPPort();
        std::vector<std::string> argv = {"Xvnc", displayName(), "-rfbport", std::to_string(port_), "-localhost",
                                         "-geometry", options.geometry, "-depth", "24", "-AlwaysShared"};
        if (!options.securityTypes.empty()) argv.insert(argv.end(), {"-SecurityTypes", options.securityTypes});
        if (!options.password.empty()) {
            const std::string passwordFile = directory_ + "/passwd";
            writeVNCPasswordFile(passwordFile, options.password);
            argv.insert(argv.end(), {"-PasswordFile", passwordFile});
        }
        argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
        process_ = BackgroundProcess(argv, directory_ + "/Xvnc.log");
        // Readiness needs the RFB port to accept and Xvnc to still be running; the display wait
        // after it does not change ready_.
        ready_ = waitForTCPPort(port_, 10s) && process_.isRunning();
        // The X socket appears a moment after the RFB port.
        if (ready_) waitForDisplay(display_, 2s);
    }
}

std::string XvncServer::logText() const {
    std::ifstream in(directory_ + "/Xvnc.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}


CommandResult DisplayServer::runOnDisplay(const std::string& commandLine) const {
    return run("DISPLAY=" + displayName() + " " + commandLine);
}

bool DisplayServer::paintPicture(const std::string& convertArguments) const {
    const std::string picture = directory_ + "/picture.png";
    // Only a failure of convert is reported; what happens on the display afterwards does not
    // decide the result.
    if (run("convert " + convertArguments + " " + shellQuote(picture)).status != 0) return false;
    // display sets the root window's background and leaves; its exit status is not meaningful here.
    runOnDisplay("timeout 10 display -window root " + shellQuote(picture));
    return true;
}

bool DisplayServer::capture(const std::string& pngPath) const {
    return runOnDisplay("import -window root " + shellQuote(pngPath)).status == 0;
}

BackgroundProcess DisplayServer::ownClipboard(const std::string& text) const {
    const std::string path = directory_ + "/owned-clipboard.txt";
    // The text goes through a file that xclip reads with -i. The returned process keeps xclip
    // alive holding the clipboard, and destroying it kills xclip.
    writeText(path, text);
    return BackgroundProcess({"xclip", "-quiet", "-selection", "clipboard", "-i", path}, "/dev/null",
                             {"DISPLAY=" + displayName()});
}

bool XvncServer::paintTestPattern() const {
    // A gradient with a circle, a rectangle and a diagonal line gives snapshots distinct regions
    // to compare.
    return paintPicture("-size 640x480 gradient:red-blue -fill yellow -draw 'circle 320,240 320,100' "
                        "-fill '#33cc66' -draw 'rectangle 10,10 100,60' -fill '#ffffff' -draw 'line 0,479 639,0'");
}


bool X11vncServer::isAvailable() { return hasProgram("/usr/bin/Xvfb") && hasProgram("/usr/bin/x11vnc"); }

X11vncServer::X11vncServer() : X11vncServer(Options{}) {}

X11vncServer::X11vncServer(Options options) {
    // The folder object owns the directory; Xvnc instead uses makeTemporaryDirectory.
    directory_ = folder_.path().string();
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        display_ = freeDisplay();
        xvfb_ = BackgroundProcess({"Xvfb", displayName(), "-screen", "0", options.geometry + "x24", "-nolisten", "tcp"},
                                  directory_ + "/Xvfb.log");
        waitForDisplay(display_);
        std::vector<std::string> argv = {"x11vnc", "-display", displayName(), "-nopw", "-quiet", "-noxdamage",
                                         "-shared"};
        // A listening server gets a free loopback port and -forever, so it stays up for later
        // clients. Otherwise -rfbport 0 opens no port at all.
        if (options.listens) {
            port_ = freeTCPPort();
            argv.insert(argv.end(), {"-localhost", "-forever", "-rfbport", std::to_string(port_)});
        } else {
            argv.insert(argv.end(), {"-rfbport", "0"});
        }
        argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
        x11vnc_ = BackgroundProcess(argv, directory_ + "/x11vnc.log");
        // One that only calls out is given its one go: a second would call again.
        if (!options.listens) {
            ready_ = x11vnc_.isRunning();
            return;
        }
        // A listening server is ready only if its port accepts within 20 s and x11vnc is still
        // running.
        ready_ = waitForTCPPort(port_, 20s) && x11vnc_.isRunning();
    }
}





long countDifferentPixels(const std::string& a, const std::string& b, double fuzzPercent) {
    // compare's AE count is read from the merged output that run() returns, not from the exit
    // status. stol parses the leading number, and output that does not start with a number gives
    // -1.
    auto result = run("compare -metric AE -fuzz " + std::to_string(fuzzPercent) + "% " + shellQuote(a) + " " +
                      shellQuote(b) + " null:");
    try {
        return std::stol(result.output);
    } catch (...) {
        return -1;
    }
}

}  // namespace testsupport
