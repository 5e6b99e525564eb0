/*
 * Runs throwaway X servers for tests: XvncServer starts Xvnc alone, X11vncServer pairs Xvfb with
 * x11vnc. Both choose a display and port, try up to three times, and record readiness in `ready_`
 * instead of throwing. Each keeps its logs and pictures in its own temporary directory. Helpers
 * paint the root window through ImageMagick's convert and display, capture it with import, and
 * count differing pixels with compare.
 */
#include "XvncServer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

int freeDisplay() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The candidates run from 20 to 419; for pid 1000 the first is 20 + 7000 % 400 = 220 and
        // the next 20 + 7013 % 400 = 233. After 200 taken candidates 99 is returned without a
        // check.
        const int display = 20 + (::getpid() * 7 + attempt * 13) % 400;
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock")) {
            return display;
        }
    }
    return 99;
}

}  // namespace

XvncServer::XvncServer(Options options) : directory_(makeTemporaryDirectory()) {
    // The loop stops at the first attempt where the port accepts and the process is still alive.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        display_ = freeDisplay();
        port_ = freeTCPPort();
        // -AlwaysShared lets new connections join existing ones rather than replace them.
        std::vector<std::string> argv = {"Xvnc", displayName(), "-rfbport", std::to_string(port_), "-localhost",
                                         "-geometry", options.geometry, "-depth", "24", "-AlwaysShared"};
        if (!options.securityTypes.empty()) argv.insert(argv.end(), {"-SecurityTypes", options.securityTypes});
        // The password file is written into this server's own directory and passed to Xvnc.
        if (!options.password.empty()) {
            const std::string passwordFile = directory_ + "/passwd";
            run("echo " + shellQuote(options.password) + " | vncpasswd -f > " + shellQuote(passwordFile));
            argv.insert(argv.end(), {"-PasswordFile", passwordFile});
        }
        argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
        // Move-assignment stops the previous attempt's process before the new one is stored.
        process_ = BackgroundProcess(argv, directory_ + "/Xvnc.log");
        // The running check keeps another program that holds the port from counting as this
        // server.
        ready_ = waitForTCPPort(port_, std::chrono::seconds(10)) && process_.isRunning();
        // The X socket appears a moment after the RFB port.
        for (int i = 0; ready_ && i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display_)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string XvncServer::logText() const {
    std::ifstream in(directory_ + "/Xvnc.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

CommandResult XvncServer::runOnDisplay(const std::string& commandLine) const {
    // DISPLAY is set only for this one command.
    return run("DISPLAY=" + displayName() + " " + commandLine);
}

bool paintRootWindow(const std::string& displayName, const std::string& directory, const std::string& convertArguments) {
    const std::string picture = directory + "/picture.png";
    // convert writes the picture first; if that fails nothing is painted and false is returned.
    if (run("convert " + convertArguments + " " + shellQuote(picture)).status != 0) return false;
    // display sets the root window's background and leaves; its exit status is not meaningful here.
    run("DISPLAY=" + displayName + " timeout 10 display -window root " + shellQuote(picture));
    return true;
}

bool XvncServer::paintTestPattern() const {
    // The gradient gives many distinct colours across the 640×480 picture, and the shapes add
    // areas of solid colour.
    return paintPicture("-size 640x480 gradient:red-blue -fill yellow -draw 'circle 320,240 320,100' "
                        "-fill '#33cc66' -draw 'rectangle 10,10 100,60' -fill '#ffffff' -draw 'line 0,479 639,0'");
}

bool XvncServer::paintPicture(const std::string& convertArguments) const {
    return paintRootWindow(displayName(), directory_, convertArguments);
}

X11vncServer::X11vncServer(const std::string& geometry) : directory_(makeTemporaryDirectory()) {
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        display_ = freeDisplay();
        port_ = freeTCPPort();
        // The screen is geometry plus "x24", such as 640x480x24; x11vnc starts only after the X
        // socket appears, waiting at most 200 × 20 ms.
        xvfb_ = BackgroundProcess({"Xvfb", displayName(), "-screen", "0", geometry + "x24", "-nolisten", "tcp"},
                                  directory_ + "/Xvfb.log");
        for (int i = 0; i < 200 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display_)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        x11vnc_ = BackgroundProcess({"x11vnc", "-display", displayName(), "-rfbport", std::to_string(port_), "-localhost",
                                     "-nopw", "-forever", "-shared", "-quiet", "-noxdamage"},
                                    directory_ + "/x11vnc.log");
        // x11vnc gets 20 seconds to listen and must still be running.
        ready_ = waitForTCPPort(port_, std::chrono::seconds(20)) && x11vnc_.isRunning();
    }
}

CommandResult X11vncServer::runOnDisplay(const std::string& commandLine) const {
    return run("DISPLAY=" + displayName() + " " + commandLine);
}

bool X11vncServer::paintTestPattern(const std::string& convertArguments) const {
    return paintRootWindow(displayName(), directory_, convertArguments);
}

bool X11vncServer::capture(const std::string& pngPath) const {
    return runOnDisplay("import -window root " + shellQuote(pngPath)).status == 0;
}

bool XvncServer::capture(const std::string& pngPath) const {
    return runOnDisplay("import -window root " + shellQuote(pngPath)).status == 0;
}

long countDifferentPixels(const std::string& a, const std::string& b, double fuzzPercent) {
    // compare's exit status is not used, only the printed count. std::to_string(4.0) yields
    // "4.000000", so the option reads "4.000000%".
    auto result = run("compare -metric AE -fuzz " + std::to_string(fuzzPercent) + "% " + shellQuote(a) + " " +
                      shellQuote(b) + " null:");
    try {
        // The output is parsed as the AE pixel count; any non-numeric output gives -1.
        return std::stol(result.output);
    } catch (...) {
        return -1;
    }
}

}  // namespace testsupport
