// Every encoding against real servers: TigerVNC's Xvnc and x11vnc on Xvfb, each encoding forced with
// quendle-cli's --encodings, the snapshot compared with what the X server itself holds.
#include "support/RecordingDelegate.h"
#include "support/XvncServer.h"

#include "Logging/VNCLogger.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testsupport;

namespace {

// Few colours and hard edges: every lossless encoding must reproduce it exactly.
const char* const flatPicture =
    "+antialias -size 640x480 xc:'#203040' -fill '#e63946' -draw 'rectangle 30,30 250,200' -fill '#f1faee' "
    "-draw 'circle 420,260 420,140' -fill '#a8dadc' -draw 'rectangle 0,400 639,479' -fill black "
    "-draw 'line 0,0 639,479' -fill '#457b9d' -draw 'rectangle 300,20 301,460'";
// Smooth gradients and noise, which Tight sends as JPEG.
const char* const photoPicture = "-size 640x480 plasma:fractal -blur 0x2";

std::string snapshot(uint16_t port, const std::string& options, const std::string& path) {
    return std::string(QUENDLE_CLI) + " snapshot --timeout 20 " + options + " 127.0.0.1::" + std::to_string(port) +
           " " + shellQuote(path);
}

}  // namespace

TEST(EncodingsAgainstXvnc, LosslessEncodingsMatchPixelForPixel) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    ASSERT_TRUE(server.paintPicture(flatPicture));
    const std::string capture = server.directory() + "/capture.png";
    ASSERT_TRUE(server.capture(capture));
    for (const char* encoding : {"raw", "rre", "hextile", "zrle", "tight"}) {
        const std::string path = server.directory() + "/" + encoding + ".png";
        auto result = run(snapshot(server.port(), std::string("--encodings ") + encoding, path));
        ASSERT_EQ(result.status, 0) << encoding << ": " << result.output;
        EXPECT_EQ(countDifferentPixels(path, capture, 0), 0) << encoding;
    }
}

TEST(EncodingsAgainstXvnc, TightWithJPEGStaysCloseToTheScreen) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    ASSERT_TRUE(server.paintPicture(photoPicture));
    const std::string capture = server.directory() + "/capture.png";
    ASSERT_TRUE(server.capture(capture));
    const std::string path = server.directory() + "/tight-jpeg.png";
    auto result = run(snapshot(server.port(), "--encodings tight", path));
    ASSERT_EQ(result.status, 0) << result.output;
    // JPEG at quality 6 moves colours a little; nearly every pixel stays within 12 % per channel.
    const long far = countDifferentPixels(path, capture, 12);
    EXPECT_GE(far, 0);
    EXPECT_LT(far, 640 * 480 / 100);
    // And it is lossy: the same picture is not reproduced exactly, so JPEG was really used.
    EXPECT_GT(countDifferentPixels(path, capture, 0), 0);
}

TEST(EncodingsAgainstXvnc, DesktopSizeChangeReachesTheSnapshot) {
    XvncServer server({.geometry = "1024x768"});
    ASSERT_TRUE(server.isReady()) << server.logText();
    const std::string path = server.directory() + "/resized.png";
    std::thread resize([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        server.runOnDisplay("xrandr -s 800x600");
    });
    auto result = run(snapshot(server.port(), "--hold 4", path));
    resize.join();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(run("identify -format %wx%h " + shellQuote(path)).output, "800x600");
    const std::string capture = server.directory() + "/capture.png";
    ASSERT_TRUE(server.capture(capture));
    EXPECT_EQ(countDifferentPixels(path, capture, 0), 0);
}

TEST(EncodingsAgainstXvnc, TheCursorShapeArrives) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    auto delegate = std::make_shared<RecordingDelegate>();
    VNCConnectionSettings settings;
    settings.hostname = "127.0.0.1";
    settings.port = server.port();
    auto connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
    connection->setDelegate(delegate);
    connection->connect();
    ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); }));
    // The server sends the shape once our pointer is on its screen and the shape is set.
    connection->mouseMove(40, 40);
    server.runOnDisplay("xsetroot -cursor_name left_ptr");
    connection->mouseMove(41, 41);
    const bool arrived = delegate->waitFor(
        [](RecordingDelegate& d) {
            for (const auto& cursor : d.cursors)
                if (!cursor->isEmpty) return true;
            return false;
        },
        std::chrono::seconds(15));
    connection->disconnect();
    ASSERT_TRUE(arrived);
    const auto& cursor = *delegate->cursors.back();
    EXPECT_GT(cursor.size.width, 0);
    EXPECT_EQ(cursor.imageData.size(), size_t(cursor.size.width) * cursor.size.height * 4);
    EXPECT_LT(cursor.hotspot.x, cursor.size.width);
}

TEST(EncodingsAgainstX11vnc, LosslessEncodingsMatchPixelForPixel) {
    X11vncServer server;
    ASSERT_TRUE(server.isReady());
    ASSERT_TRUE(server.paintPicture(flatPicture));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // x11vnc polls the screen for changes
    const std::string capture = server.directory() + "/capture.png";
    ASSERT_TRUE(server.capture(capture));
    for (const char* encoding : {"zlib", "coRRE", "tight", "zrle"}) {
        const std::string path = server.directory() + "/" + encoding + ".png";
        auto result = run(snapshot(server.port(), std::string("--encodings ") + encoding, path));
        ASSERT_EQ(result.status, 0) << encoding << ": " << result.output;
        EXPECT_EQ(countDifferentPixels(path, capture, 0), 0) << encoding;
    }
}
