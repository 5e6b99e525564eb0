#include "ViewTestSupport.h"

#include "VNCFramebufferViewBridge.h"
#include "support/RecordingDelegate.h"

#include <QImage>

#include <gtest/gtest.h>

#include <thread>

using namespace testsupport;
using Path = VNCCAFramebufferView::DrawingPath;

TEST(ViewDrawing, OpenGLOnlyWithAContextAndRowsOfWholeSixteenBytes) {
    EXPECT_EQ(VNCCAFramebufferView::drawingPathFor(true, 1280 * 4), Path::openGL);
    EXPECT_EQ(VNCCAFramebufferView::drawingPathFor(true, 1366 * 4), Path::image);  // 5464 bytes
    EXPECT_EQ(VNCCAFramebufferView::drawingPathFor(false, 1280 * 4), Path::image);
    EXPECT_EQ(VNCCAFramebufferView::drawingPathFor(true, 0), Path::image);

    // Qt's offscreen platform has OpenGL only when it can reach an X server; a software rasteriser
    // is used only when asked for.
    const Path withGPU = VNCCAFramebufferView::hasHardwareOpenGL() ? Path::openGL : Path::image;
    const Path withContext = VNCCAFramebufferView::canMakeOpenGLContext() ? Path::openGL : Path::image;
    StandaloneFramebuffer wide(1280, 8), odd(1366, 8);
    EXPECT_EQ(VNCCAFramebufferView(wide.framebuffer, wide.connection, {}).drawingPath(), withGPU);
    EXPECT_EQ(VNCCAFramebufferView(wide.framebuffer, wide.connection, {}, nullptr, {true, true}).drawingPath(),
              withContext);
    EXPECT_EQ(VNCCAFramebufferView(odd.framebuffer, odd.connection, {}).drawingPath(), Path::image);
    EXPECT_EQ(VNCCAFramebufferView(wide.framebuffer, wide.connection, {}, nullptr, {false}).drawingPath(), Path::image);
}

TEST(ViewDrawing, ShowsThePixelsAtActualSizeAndScaled) {
    StandaloneFramebuffer source(64, 32);
    VNCCAFramebufferView view(source.framebuffer, source.connection, {}, nullptr, {false});
    view.resize(64, 32);
    view.show();
    // Before the first rectangle nothing is drawn: the background shows.
    processEventsUntil([&] { return view.statistics().painted > 0; });
    const QColor background = view.palette().color(QPalette::Window);
    EXPECT_EQ(view.grab().toImage().pixelColor(5, 5), background);

    source.fill(VNCRegion(0, 0, 64, 32), 0, 0, 255);
    source.fill(VNCRegion(32, 0, 32, 32), 255, 0, 0);
    ASSERT_TRUE(processEventsUntil([&] { return !view.grab().toImage().isNull() && view.statistics().painted >= 2; }));
    QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(shown.pixelColor(31, 31), QColor(0, 0, 255));
    EXPECT_EQ(shown.pixelColor(32, 0), QColor(255, 0, 0));
    EXPECT_EQ(shown.pixelColor(63, 31), QColor(255, 0, 0));

    // Scaled into 32 × 32: a 32 × 16 picture centred at y 8, the background above and below.
    view.setScalingEnabled(true);
    view.resize(32, 32);
    EXPECT_EQ(view.contentRect(), QRectF(0, 8, 32, 16));
    shown = view.grab().toImage();
    EXPECT_EQ(shown.pixelColor(4, 16), QColor(0, 0, 255));
    EXPECT_EQ(shown.pixelColor(28, 16), QColor(255, 0, 0));
    EXPECT_EQ(shown.pixelColor(16, 2), background);
}

TEST(ViewDrawing, AtHalfSizeBlendsNeighboursAndRedrawsOddlyPlacedChanges) {
    StandaloneFramebuffer source(64, 32);
    VNCCAFramebufferView view(source.framebuffer, source.connection, {}, nullptr, {false});
    view.setScalingEnabled(true);
    view.resize(32, 16);
    view.show();
    // One-pixel stripes: a smooth scaler shows grey, nearest-neighbour black or white.
    for (uint16_t x = 0; x < 64; ++x) {
        const uint8_t level = x % 2 ? 255 : 0;
        source.fill(VNCRegion(x, 0, 1, 32), level, level, level);
    }
    ASSERT_TRUE(processEventsUntil([&] { return view.grab().toImage().pixelColor(20, 10).red() > 100; }));
    const QImage grey = view.grab().toImage();
    for (const QPoint p : {QPoint(0, 0), QPoint(31, 15), QPoint(17, 8)}) {
        EXPECT_NEAR(grey.pixelColor(p).red(), 128, 2) << p.x() << "," << p.y();
        EXPECT_NEAR(grey.pixelColor(p).blue(), 128, 2) << p.x() << "," << p.y();
    }

    // A change starting and ending on odd pixels redraws every shown pixel it touches, and only those.
    source.fill(VNCRegion(9, 5, 4, 4), 255, 0, 0);  // x 9…12, y 5…8: shown x 4…6, y 2…4
    ASSERT_TRUE(processEventsUntil([&] { return view.grab().toImage().pixelColor(5, 3) == QColor(255, 0, 0); }));
    const QImage shown = view.grab().toImage();
    struct Case {
        QPoint at;
        int red, green;
    };
    const Case cases[] = {
        {{4, 2}, 128, 64},   // black, white, black, red
        {{6, 4}, 191, 128},  // red, white, black, white
        {{7, 3}, 128, 128},  // beside the change: stripes
        {{5, 5}, 128, 128},  // below it
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(shown.pixelColor(c.at).red(), c.red, 2) << c.at.x() << "," << c.at.y();
        EXPECT_NEAR(shown.pixelColor(c.at).green(), c.green, 2) << c.at.x() << "," << c.at.y();
    }
}

TEST(ViewDrawing, ABurstOfUpdatesMakesOneRepaintWithTheLatestPixels) {
    StandaloneFramebuffer source(32, 32);
    VNCCAFramebufferView view(source.framebuffer, source.connection, {}, nullptr, {false});
    view.resize(32, 32);
    view.show();
    processEventsUntil([&] { return view.statistics().painted > 0; });
    const uint64_t paintedBefore = view.statistics().painted;

    // The receive thread reports 500 regions while the UI thread is busy elsewhere.
    std::thread receiver([&] {
        for (int i = 0; i < 500; ++i) source.fill(VNCRegion(uint16_t(i % 32), 0, 1, 32), uint8_t(i % 256), 0, 0);
        source.fill(VNCRegion(0, 0, 32, 32), 0, 200, 0);
    });
    receiver.join();
    EXPECT_EQ(view.statistics().updates, 501u);
    EXPECT_EQ(view.statistics().repaints, 1u);

    ASSERT_TRUE(processEventsUntil([&] { return view.statistics().painted > paintedBefore; }));
    QTest::qWait(50);
    EXPECT_EQ(view.statistics().painted, paintedBefore + 1);
    EXPECT_EQ(view.statistics().repaints, 1u);
    EXPECT_EQ(view.grab().toImage().pixelColor(7, 7), QColor(0, 200, 0));

    // Once painted, the next update schedules the next repaint.
    source.fill(VNCRegion(0, 0, 4, 4), 9, 9, 9);
    EXPECT_EQ(view.statistics().repaints, 2u);
    ASSERT_TRUE(processEventsUntil([&] { return view.statistics().painted > paintedBefore + 1; }));
    EXPECT_EQ(view.grab().toImage().pixelColor(1, 1), QColor(9, 9, 9));
}

TEST(ViewDrawing, UpdatesOfAnotherFramebufferAreNotShown) {
    StandaloneFramebuffer source(16, 16);
    StandaloneFramebuffer replacement(16, 16);
    VNCCAFramebufferView view(source.framebuffer, source.connection, {});
    source.connection->framebufferDidUpdateRegion(*replacement.framebuffer, VNCRegion(0, 0, 16, 16));
    EXPECT_EQ(view.statistics().updates, 0u);
}

TEST(ViewDelegate, PassesOnStateCredentialsAndFramebufferLifecycle) {
    StandaloneFramebuffer source(16, 16);
    auto embedder = std::make_shared<RecordingDelegate>();
    VNCFramebufferViewBridge bridge(nullptr, source.framebuffer.get(), embedder, std::make_shared<VNCDamageAccumulator>());
    auto& c = *source.connection;
    bridge.connectionStateDidChange(c, {VNCConnectionStatus::connecting, nullptr});
    bridge.connectionDidCreateFramebuffer(c, source.framebuffer);
    auto replacement = StandaloneFramebuffer(32, 32).framebuffer;
    bridge.connectionDidResizeFramebuffer(c, replacement);
    ASSERT_EQ(embedder->states.size(), 1u);
    EXPECT_EQ(embedder->states[0].status, VNCConnectionStatus::connecting);
    EXPECT_EQ(embedder->framebuffer, replacement);
    EXPECT_EQ(embedder->resizes, 1);

    embedder->credential = std::make_shared<VNCPasswordCredential>("secret");
    std::shared_ptr<VNCCredential> answer;
    bridge.connectionCredentialFor(c, VNCAuthenticationType::vnc, [&](auto credential) { answer = credential; });
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(embedder->credentialRequests, std::vector<VNCAuthenticationType>{VNCAuthenticationType::vnc});

    // Without an embedder's delegate the request is answered at once, with no credential.
    VNCFramebufferViewBridge alone(nullptr, source.framebuffer.get(), {}, std::make_shared<VNCDamageAccumulator>());
    bool answered = false;
    alone.connectionCredentialFor(c, VNCAuthenticationType::vnc, [&](auto credential) {
        answered = true;
        EXPECT_EQ(credential, nullptr);
    });
    EXPECT_TRUE(answered);
}

TEST(ViewDelegate, TakesTheConnectionsDelegateSlotAndKeepsUpdatesAndCursorsToItself) {
    StandaloneFramebuffer source(16, 16);
    auto embedder = std::make_shared<RecordingDelegate>();
    embedder->credential = std::make_shared<VNCPasswordCredential>("secret");
    VNCCAFramebufferView view(source.framebuffer, source.connection, embedder);
    view.show();
    EXPECT_EQ(view.delegate(), embedder);
    EXPECT_NE(source.connection->askDelegateForCredential(VNCAuthenticationType::vnc), nullptr);
    EXPECT_EQ(embedder->credentialRequests.size(), 1u);

    source.fill(VNCRegion(0, 0, 16, 16), 1, 2, 3);
    std::vector<uint8_t> rgba(4 * 4 * 4, 0);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 255, rgba[i + 3] = 255;  // opaque red
    const auto cursor = VNCCursor::make(rgba, {4, 4}, {1, 2});
    source.connection->framebufferDidUpdateCursor(*source.framebuffer, cursor);
    ASSERT_TRUE(processEventsUntil([&] { return view.cursor().shape() == Qt::BitmapCursor; }));
    EXPECT_EQ(view.cursor().hotSpot(), QPoint(1, 2));
    EXPECT_EQ(view.cursor().pixmap().toImage().pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_TRUE(embedder->updates.empty());
    EXPECT_TRUE(embedder->cursors.empty());
    EXPECT_EQ(view.statistics().updates, 1u);

    // The empty cursor is the arrow.
    source.connection->framebufferDidUpdateCursor(*source.framebuffer, VNCCursor::empty());
    ASSERT_TRUE(processEventsUntil([&] { return view.cursor().shape() == Qt::ArrowCursor; }));
}

TEST(ViewDrawing, WithADisplayLinkUpdatesWaitForTheRefreshOfAShownView) {
    VNCConnectionSettings settings;
    settings.useDisplayLink = true;
    StandaloneFramebuffer source(16, 16, settings);
    VNCCAFramebufferView view(source.framebuffer, source.connection, {}, nullptr, {false});
    view.resize(16, 16);
    source.fill(VNCRegion(0, 0, 16, 16), 0, 0, 250);
    QTest::qWait(50);
    EXPECT_EQ(view.statistics().painted, 0u);  // not in a window: no refresh, no repaint

    view.show();
    ASSERT_TRUE(processEventsUntil([&] { return view.statistics().painted > 0; }));
    const uint64_t painted = view.statistics().painted;
    source.fill(VNCRegion(0, 0, 16, 16), 0, 250, 0);  // the refresh, not the update, repaints
    ASSERT_TRUE(processEventsUntil([&] { return view.statistics().painted > painted; }));
    EXPECT_EQ(view.grab().toImage().pixelColor(8, 8), QColor(0, 250, 0));
}
