// The view in a real window on an X display of its own, against a real TigerVNC Xvnc: what it
// shows is compared with the server's screen, and keys, clicks and clipboard text are driven with
// xdotool and xclip on the view's display and checked on the server's.
#include "VNCCAFramebufferView.h"
#include "VNCQtClipboard.h"
#include "VNCQtMainQueue.h"
#include "ViewTestSupport.h"

#include "Logging/VNCLogger.h"
#include "support/RecordingDelegate.h"
#include "support/TestFiles.h"
#include "support/XevRecorder.h"
#include "support/XvncServer.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The display the view's windows appear on: an X server started for this run.
XvncServer* clientDisplay = nullptr;

CommandResult onClient(const std::string& commandLine) { return clientDisplay->runOnDisplay(commandLine); }

// A view in a top-level window on a session with `server`.
struct ViewWindow {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNCConnection> connection;
    std::unique_ptr<VNCCAFramebufferView> view;

    ViewWindow(const XvncServer& server, VNCCAFramebufferView::Options options = {}, bool sharesClipboard = false) {
        VNCConnectionSettings settings;
        settings.hostname = "127.0.0.1";
        settings.port = server.port();
        settings.isClipboardRedirectionEnabled = sharesClipboard;
        settings.isDebugLoggingEnabled = std::getenv("VIEW_TEST_DEBUG") != nullptr;
        // Lossless encodings only, so that the picture can be compared pixel for pixel.
        settings.frameEncodings = {VNCFrameEncodingType::zrle, VNCFrameEncodingType::hextile, VNCFrameEncodingType::raw};
        connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
        connection->setDelegate(delegate);
        connection->connect();
        // Xvnc announces its desktop size in its first update, and the connection then replaces its
        // framebuffer; the view is made for the one that receives pixels, as an embedder makes a new
        // view after every resize.
        if (!delegate->waitFor([](RecordingDelegate& d) { return !d.updates.empty(); })) return;
        view = std::make_unique<VNCCAFramebufferView>(connection->framebuffer(), connection, delegate, nullptr, options);
        view->setWindowTitle("view under test");
        view->resize(view->sizeHint());
        view->move(0, 0);
        view->show();
        view->activateWindow();
        if (!QTest::qWaitForWindowExposed(view.get())) view.reset();
    }
    ~ViewWindow() {
        view.reset();
        connection->disconnect();
    }

    bool isReady() const { return view != nullptr; }

    // Waits until the view shows what the server shows now, at actual size or scaled.
    bool shows(const XvncServer& server, double tolerance) {
        const std::string capture = server.directory() + "/server.png";
        return QTest::qWaitFor([&] {
            if (!server.capture(capture)) return false;
            QImage expected(QString::fromStdString(capture));
            if (expected.isNull()) return false;
            const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (shown.size() != expected.size()) {
                expected = expected.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            lastDifference = difference(shown, expected.convertToFormat(QImage::Format_RGB32));
            if (lastDifference > tolerance) {
                shown.save(QString::fromStdString(server.directory() + "/shown.png"));
                expected.save(QString::fromStdString(server.directory() + "/expected.png"));
            }
            return lastDifference <= tolerance;
        }, 10000);
    }
    double lastDifference = 0;

    // The mean difference per channel, 0 to 255.
    static double difference(const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return 255;
        double total = 0;
        for (int y = 0; y < a.height(); ++y) {
            const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x)
                total += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) +
                         std::abs(qBlue(p[x]) - qBlue(q[x]));
        }
        return total / (3.0 * a.width() * a.height());
    }

    // Gives the view the X input focus and moves the pointer over it.
    bool focus() {
        const QPoint centre = view->mapToGlobal(view->rect().center());
        onClient("xdotool mousemove " + std::to_string(centre.x()) + " " + std::to_string(centre.y()));
        onClient("xdotool search --name '^view under test$' windowfocus --sync");
        return QTest::qWaitFor([&] { return view->hasFocus() && view->isActiveWindow(); }, 5000) ||
               (view->setFocus(), QTest::qWaitFor([&] { return view->hasFocus(); }, 2000));
    }
};

// The button presses xev saw, as "button@x,y".
std::vector<std::string> buttonPresses(const XevRecorder& xev) {
    std::vector<std::string> presses;
    for (const auto& event : xev.buttonEvents()) {
        if (!event.press) continue;
        presses.push_back(std::to_string(event.button) + "@" + std::to_string(event.x) + "," + std::to_string(event.y));
    }
    return presses;
}

std::string pathName(VNCCAFramebufferView::DrawingPath path) {
    return path == VNCCAFramebufferView::DrawingPath::openGL ? "OpenGL" : "image";
}

}  // namespace

TEST(ViewOnXvnc, ShowsTheServersScreenExactlyFollowsChangesAndScales) {
    for (const bool allowsOpenGL : {false, true}) {
        if (allowsOpenGL && !VNCCAFramebufferView::canMakeOpenGLContext()) {
            ADD_FAILURE() << "no OpenGL context on the test display; the OpenGL path went untested";
            continue;
        }
        XvncServer server({});
        ASSERT_TRUE(server.isReady()) << server.logText();
        ASSERT_TRUE(server.paintTestPattern());
        ViewWindow window(server, {allowsOpenGL, true});
        ASSERT_TRUE(window.isReady());
        const auto path = window.view->drawingPath();
        SCOPED_TRACE(pathName(path));
        EXPECT_EQ(path, allowsOpenGL ? VNCCAFramebufferView::DrawingPath::openGL : VNCCAFramebufferView::DrawingPath::image);

        EXPECT_TRUE(window.shows(server, 0)) << "mean difference " << window.lastDifference;
        ASSERT_TRUE(server.paintPicture("-size 640x480 xc:'#204060' -fill '#f0e010' -draw 'rectangle 300,200 420,300'"));
        EXPECT_TRUE(window.shows(server, 0)) << "mean difference " << window.lastDifference;

        // Scaled to 400 × 400: a 400 × 300 picture in the middle, compared with a smooth scaling of
        // the server's screen.
        ASSERT_TRUE(server.paintTestPattern());
        EXPECT_TRUE(window.shows(server, 0));
        window.view->setScalingEnabled(true);
        window.view->resize(400, 400);
        EXPECT_EQ(window.view->contentRect(), QRectF(0, 50, 400, 300));
        const std::string capture = server.directory() + "/server.png";
        ASSERT_TRUE(server.capture(capture));
        const QImage expected = QImage(QString::fromStdString(capture))
                                    .scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGB32);
        double difference = 255;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const QImage shown = window.view->grab().toImage().copy(0, 50, 400, 300).convertToFormat(QImage::Format_RGB32);
            difference = ViewWindow::difference(shown, expected);
            return difference < 4;
        }, 10000)) << "mean difference " << difference;
    }
}

TEST(ViewOnXvnc, TypedKeysArriveAsTheSameSymbolsInEveryLayout) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    // A server layout that holds every symbol typed: Xvnc would otherwise put a missing one on a
    // spare key, which xev, having loaded the keymap before, may not see.
    ASSERT_EQ(server.runOnDisplay("setxkbmap -layout us -variant altgr-intl").status, 0);
    XevRecorder events(server, {"keyboard"});
    ASSERT_TRUE(events.isReady());
    ViewWindow window(server);
    ASSERT_TRUE(window.isReady());
    server.runOnDisplay("xdotool mousemove 320 240");  // xev's window takes the keys
    ASSERT_TRUE(window.focus());

    // Key codes of the evdev keyboard, whatever the layout: 1 10, 2 11, q 24, e 26, [ 34, a 38, ` 49,
    // left Shift 50, right Shift 62, right Alt (AltGr) 108.
    struct Layout {
        const char* name;
        const char* keys;
        std::vector<uint32_t> symbols;
    };
    const Layout layouts[] = {
        {"us", "key 38 keydown 50 key 38 keyup 50 key 11 keydown 62 key 11 keyup 62",
         {'a', 'A', '2', '@'}},
        // AltGr+q is @ and AltGr+e €; ^ is a dead key, which xev's input method on the server composes
        // with the e into ê (one more press, of no key); Shift let go before and after its letter.
        {"de", "key 24 keydown 108 key 24 key 26 keyup 108 key 49 key 26 keydown 50 keydown 38 keyup 50 keyup 38 "
               "keydown 50 keydown 38 keyup 38 keyup 50",
         {'q', '@', 0x20AC, 0xFE52, 'e', 0xEA, 'A', 'A'}},
        // AZERTY: the a key types q, the 1 key &, Shift+1 is 1, AltGr+2 is ~; ^ is a dead key on 34.
        {"fr", "key 38 key 10 keydown 50 key 10 keyup 50 keydown 108 key 11 keyup 108 key 34 key 26",
         {'q', '&', '1', '~', 0xFE52, 'e', 0xEA}},
    };
    std::vector<uint32_t> expected;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_EQ(onClient(std::string("setxkbmap ") + layout.name).status, 0);
        QTest::qWait(200);  // Qt reloads the keymap
        ASSERT_EQ(onClient(std::string("xdotool ") + layout.keys).status, 0);
        expected.insert(expected.end(), layout.symbols.begin(), layout.symbols.end());
        EXPECT_TRUE(QTest::qWaitFor([&] { return events.pressedSymbols().size() >= expected.size(); }, 10000));
        EXPECT_EQ(events.pressedSymbols(), expected);
    }
    // A Shift held on the server would have turned the following letters into capitals.
    onClient("setxkbmap us");
}

TEST(ViewOnXvnc, ClicksLandAtTheMappedPosition) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    XevRecorder events(server, {"button"});
    ASSERT_TRUE(events.isReady());
    ViewWindow window(server);
    ASSERT_TRUE(window.isReady());
    window.view->setScalingEnabled(true);
    window.view->resize(320, 240);  // half size
    QCoreApplication::processEvents();
    const QPoint origin = window.view->mapToGlobal(QPoint(0, 0));
    const auto clickAt = [&](int x, int y, int button) {
        onClient("xdotool mousemove " + std::to_string(origin.x() + x) + " " + std::to_string(origin.y() + y) +
                 " click " + std::to_string(button));
    };
    clickAt(50, 60, 1);
    clickAt(160, 120, 3);
    clickAt(10, 200, 2);
    const std::vector<std::string> expected = {"1@100,120", "3@320,240", "2@20,400"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return buttonPresses(events).size() >= expected.size(); }, 10000));
    EXPECT_EQ(buttonPresses(events), expected);
}

TEST(ViewOnXvnc, ClipboardTextTravelsBothWays) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    ViewWindow window(server, {}, true);
    ASSERT_TRUE(window.isReady());

    auto clientOwner = clientDisplay->ownClipboard("copied on the client: Grüße");
    std::string onServer;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        onServer = server.runOnDisplay("xclip -o -selection clipboard").output;
        return onServer == "copied on the client: Grüße";
    }, 10000)) << onServer;

    auto serverOwner = server.ownClipboard("copied on the server: ü");
    // The client's clipboard now belongs to this process; xclip asks it, so the event loop must run.
    std::string onClientDisplay;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        auto read = std::async(std::launch::async, [] { return onClient("timeout 2 xclip -o -selection clipboard").output; });
        while (read.wait_for(10ms) != std::future_status::ready) QCoreApplication::processEvents();
        onClientDisplay = read.get();
        return onClientDisplay == "copied on the server: ü";
    }, 10000)) << onClientDisplay;
}

TEST(ViewOnXvnc, ACursorSetOnTheServerBecomesTheViewsCursor) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    ViewWindow window(server);
    ASSERT_TRUE(window.isReady());
    // Cursors before the view took the delegate slot went to the embedder; from now on none does.
    const size_t cursorsBeforeTheView = window.delegate->cursors.size();
    // The server sends a shape once the pointer is on its screen: the pointer moves over the view.
    const QPoint centre = window.view->mapToGlobal(window.view->rect().center());
    const auto wiggle = [&](int dx) {
        onClient("xdotool mousemove " + std::to_string(centre.x() + dx) + " " + std::to_string(centre.y()));
    };
    wiggle(0);
    ASSERT_EQ(server.runOnDisplay("xsetroot -cursor_name left_ptr").status, 0);
    wiggle(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.view->cursor().shape() == Qt::BitmapCursor; }, 10000));
    const QImage arrow = window.view->cursor().pixmap().toImage();
    ASSERT_EQ(server.runOnDisplay("xsetroot -cursor_name watch").status, 0);
    wiggle(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.view->cursor().pixmap().toImage() != arrow; }, 10000));
    EXPECT_FALSE(window.view->cursor().pixmap().isNull());
    EXPECT_EQ(window.delegate->cursors.size(), cursorsBeforeTheView);
}

TEST(ViewOnXvnc, ATextureThatCannotBeMadeFallsBackToTheImagePathForGood) {
    if (!VNCCAFramebufferView::canMakeOpenGLContext()) GTEST_SKIP() << "no OpenGL on the test display";
    // Wider than any texture Mesa makes (16384), with rows of whole 16 bytes: OpenGL is chosen first.
    VNCConnectionSettings settings;
    settings.isScalingEnabled = true;
    StandaloneFramebuffer source(16400, 400, settings);
    source.fill(VNCRegion(0, 0, 16400, 400), 200, 100, 0);
    VNCCAFramebufferView view(source.framebuffer, source.connection, {}, nullptr, {true, true});
    EXPECT_EQ(view.drawingPath(), VNCCAFramebufferView::DrawingPath::openGL);
    view.resize(820, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.drawingPath() == VNCCAFramebufferView::DrawingPath::image; }, 10000));
    source.fill(VNCRegion(0, 0, 16400, 400), 0, 100, 200);  // shown at y 90 to 110
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.grab().toImage().pixelColor(410, 100) == QColor(0, 100, 200); }, 10000));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no display

    XvncServer display({"None", "", "1280x1024", {}});
    if (!display.isReady()) {
        std::fprintf(stderr, "could not start the view's X display\n%s", display.logText().c_str());
        return 1;
    }
    clientDisplay = &display;
    setenv("DISPLAY", display.displayName().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    auto clipboard = std::make_shared<VNCQtClipboard>();
    VNCClipboard::setGeneral(clipboard);
    VNCMainQueue::setMain(std::make_shared<VNCQtMainQueue>());
    const int result = RUN_ALL_TESTS();
    VNCClipboard::setGeneral(nullptr);
    VNCMainQueue::setMain(nullptr);
    return result;
}
