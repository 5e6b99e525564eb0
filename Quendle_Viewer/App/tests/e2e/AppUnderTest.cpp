#include "AppUnderTest.h"

#include "support/TestFiles.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

using namespace std::chrono_literals;

std::string screenshotFolder() {
    const char* folder = std::getenv("QUENDLE_SCREENSHOTS");
    std::string path = folder && *folder ? folder : QUENDLE_DEFAULT_SCREENSHOTS;
    std::filesystem::create_directories(path);
    return path;
}

testsupport::XvncServer::Options displayOptions(double scale) {
    testsupport::XvncServer::Options options;
    options.geometry = scale > 1.5 ? "2400x1600" : "1280x860";
    return options;
}

}  // namespace

AppUnderTest::AppUnderTest(double scale)
    : scale_(scale), home_(testsupport::makeTemporaryDirectory()), display_(displayOptions(scale)) {
    std::filesystem::create_directories(dataFolder());
}

bool AppUnderTest::launch(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{QUENDLE_VIEWER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::ostringstream scale;
    scale << scale_;
    mainWindow_.clear();
    app_ = testsupport::BackgroundProcess(argv, home_ + "/app.log",
                                          {"DISPLAY=" + display_.displayName(), "XDG_DATA_HOME=" + dataFolder(),
                                           "XDG_CONFIG_HOME=" + home_ + "/config", "XDG_CACHE_HOME=" + home_ + "/cache",
                                           "QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=" + scale.str()});
    // The main window is the only one at first; its title is the opened connection's when there is one.
    testsupport::waitUntil([this] {
        const auto found = xdotool("search --onlyvisible --classname quendle-viewer");
        if (found.status == 0) mainWindow_ = found.output.substr(0, found.output.find('\n'));
        return !mainWindow_.empty();
    }, 30s, poll);
    if (mainWindow_.empty()) return false;
    std::this_thread::sleep_for(400ms);  // drawn, not just mapped
    // There is no window manager on this display to give the new window the keyboard.
    xdotool("windowfocus " + mainWindow_);
    return true;
}

void AppUnderTest::clickFirstRow() const {
    // Below the menu bar, the toolbar and the list's heading, at any scale.
    const int x = static_cast<int>(100 * scale_), y = static_cast<int>(100 * scale_);
    xdotool("mousemove --window " + mainWindow_ + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    std::this_thread::sleep_for(300ms);
}

void AppUnderTest::kill() {
    if (app_.pid() > 0) ::kill(-app_.pid(), SIGKILL);
    app_.stop();
}

void AppUnderTest::quit() { app_.stop(); }

testsupport::CommandResult AppUnderTest::xdotool(const std::string& arguments) const {
    return display_.runOnDisplay("timeout 10 xdotool " + arguments);
}

void AppUnderTest::keys(const std::string& keys) const {
    xdotool("key --delay 60 " + keys);
    std::this_thread::sleep_for(300ms);
}

void AppUnderTest::type(const std::string& text) const {
    xdotool("type --delay 40 " + testsupport::shellQuote(text));
    std::this_thread::sleep_for(200ms);
}

bool AppUnderTest::hasWindow(const std::string& titlePattern) const {
    return xdotool("search --onlyvisible --name " + testsupport::shellQuote(titlePattern)).status == 0;
}

bool AppUnderTest::waitForWindow(const std::string& titlePattern, int seconds) const {
    const auto shown = [&] { return hasWindow(titlePattern); };
    if (!testsupport::waitUntil(shown, std::chrono::seconds(seconds), poll)) return false;
    std::this_thread::sleep_for(400ms);  // drawn, not just mapped
    return true;
}

std::string AppUnderTest::screenshot(const std::string& name) const {
    const std::string path = screenshotFolder() + "/" + name + (scale_ > 1.5 ? "@2x" : "") + ".png";
    display_.runOnDisplay("timeout 10 import -window root " + testsupport::shellQuote(path));
    return path;
}

double AppUnderTest::shareOfColour(const std::string& pngPath, const std::string& colour) const {
    auto result = testsupport::run("timeout 10 convert " + testsupport::shellQuote(pngPath) + " -fuzz 8% -fill black +opaque '" +
                                   colour + "' -fill white -opaque '" + colour + "' -format '%[fx:mean]' info:");
    return result.status == 0 ? std::atof(result.output.c_str()) : -1;
}

std::string AppUnderTest::connectionsText() const { return testsupport::readText(connectionsFile()); }

bool AppUnderTest::waitForConnectionsText(const std::string& text, bool present, int seconds) const {
    return testsupport::waitUntil([&] { return (connectionsText().find(text) != std::string::npos) == present; },
                                  std::chrono::seconds(seconds), poll);
}

}  // namespace e2e
