#include "AppUnderTest.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    app_ = testsupport::BackgroundProcess(argv, home_ + "/app.log",
                                          {"DISPLAY=" + display_.displayName(), "XDG_DATA_HOME=" + dataFolder(),
                                           "XDG_CONFIG_HOME=" + home_ + "/config", "XDG_CACHE_HOME=" + home_ + "/cache",
                                           "QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=" + scale.str()});
    if (!waitForWindow("Quendle Viewer", 30)) return false;
    // There is no window manager on this display to give the new window the keyboard.
    xdotool("search --onlyvisible --name 'Quendle Viewer' windowfocus");
    return true;
}

void AppUnderTest::kill() {
    if (app_.pid() > 0) ::kill(-app_.pid(), SIGKILL);
    app_.stop();
}

void AppUnderTest::quit() { app_.stop(); }

testsupport::CommandResult AppUnderTest::xdotool(const std::string& arguments) const {
    return display_.runOnDisplay("xdotool " + arguments);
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
    for (int i = 0; i < seconds * 10; ++i) {
        if (hasWindow(titlePattern)) {
            std::this_thread::sleep_for(400ms);  // drawn, not just mapped
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string AppUnderTest::screenshot(const std::string& name) const {
    const std::string path = screenshotFolder() + "/" + name + (scale_ > 1.5 ? "@2x" : "") + ".png";
    display_.capture(path);
    return path;
}

double AppUnderTest::shareOfColour(const std::string& pngPath, const std::string& colour) const {
    auto result = testsupport::run("convert " + testsupport::shellQuote(pngPath) + " -fuzz 8% -fill black +opaque '" +
                                   colour + "' -fill white -opaque '" + colour + "' -format '%[fx:mean]' info:");
    return result.status == 0 ? std::atof(result.output.c_str()) : -1;
}

std::string AppUnderTest::connectionsText() const {
    std::ifstream file(connectionsFile());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool AppUnderTest::waitForConnectionsText(const std::string& text, bool present, int seconds) const {
    for (int i = 0; i < seconds * 10; ++i) {
        if ((connectionsText().find(text) != std::string::npos) == present) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace e2e
