#pragma once

// quendle-viewer as a user meets it: a real window on an X display of its own (an Xvnc from the
// shared test support), driven with xdotool, its connections in a private data folder, its
// screenshots in $QUENDLE_SCREENSHOTS.

#include <chrono>
#include <string>
#include <vector>

#include "support/TestProcess.h"
#include "support/XvncServer.h"

namespace e2e {

// How often the waits look again: each look runs xdotool or ImageMagick.
constexpr std::chrono::milliseconds poll{100};

class AppUnderTest {
public:
    // `scale`: QT_SCALE_FACTOR, so the windows are also seen at twice the size.
    explicit AppUnderTest(double scale = 1.0);

    // Starts the application with these arguments; true once its main window is shown.
    bool launch(const std::vector<std::string>& arguments = {});
    // Ends it at once, as a crash or a power cut would.
    void kill();
    void quit();

    // xdotool, on this display, given at most ten seconds.
    testsupport::CommandResult xdotool(const std::string& arguments) const;
    // Clicks the first row of the list, which gives the list the keyboard back from the remote screen.
    void clickFirstRow() const;
    void keys(const std::string& keys) const;
    void type(const std::string& text) const;
    // Waits for a visible window whose title matches this regular expression.
    bool waitForWindow(const std::string& titlePattern, int seconds = 10) const;
    bool hasWindow(const std::string& titlePattern) const;

    // The whole display as a PNG in the screenshot folder, named after the state it shows.
    std::string screenshot(const std::string& name) const;
    // The share of the display's pixels within a few percent of this colour (as #rrggbb).
    double shareOfColour(const std::string& pngPath, const std::string& colour) const;

    std::string dataFolder() const { return home_ + "/data"; }
    std::string connectionsFile() const { return dataFolder() + "/RemoteFramebufferClient/connections.json"; }
    std::string connectionsText() const;
    // Waits until connections.json contains (or, with `present` false, no longer contains) the text.
    bool waitForConnectionsText(const std::string& text, bool present = true, int seconds = 10) const;
    const testsupport::XvncServer& display() const { return display_; }

private:
    double scale_;
    std::string home_;
    testsupport::XvncServer display_;
    testsupport::BackgroundProcess app_;
    std::string mainWindow_;  // xdotool's id of the main window
};

}  // namespace e2e
