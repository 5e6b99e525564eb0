#include "VNCCenteringClipView.h"
#include "VNCScrollView.h"
#include "VNCViewGeometry.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace VNCViewGeometry;

TEST(ViewGeometry, ScaleRatioAndContentRect) {
    struct Case {
        QSizeF bounds, framebuffer;
        bool scaling;
        double ratio;
        QRectF content;
    };
    const Case cases[] = {
        {{1000, 1000}, {2000, 1000}, true, 0.5, {0, 250, 1000, 500}},    // wider picture: fit the width
        {{1000, 1000}, {1000, 2000}, true, 0.5, {250, 0, 500, 1000}},    // taller picture: fit the height
        {{2000, 1000}, {1000, 250}, true, 2, {0, 250, 2000, 500}},       // enlarged
        {{1000, 1000}, {2000, 1000}, false, 1, {0, 0, 2000, 1000}},      // actual size, larger: at 0
        {{1000, 800}, {600, 400}, false, 1, {200, 200, 600, 400}},       // actual size, smaller: centred
        {{0, 0}, {600, 400}, true, 1, {0, 0, 600, 400}},                 // no bounds yet
        {{600, 400}, {0, 0}, true, 1, {300, 200, 0, 0}},                 // no framebuffer
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(scaleRatio(c.bounds, c.framebuffer, c.scaling), c.ratio) << c.bounds.width();
        EXPECT_EQ(contentRect(c.bounds, c.framebuffer, c.scaling), c.content) << c.bounds.width();
    }
}

TEST(ViewGeometry, PointerLocationsMapIntoThePictureOrAreDropped) {
    struct Case {
        QPointF location;
        std::optional<FramebufferPoint> point;
    };
    // A 2000 × 1000 framebuffer shown at half size in a 1000 × 1000 view: picture at y 250 to 750.
    const Case cases[] = {
        {{0, 250}, FramebufferPoint{0, 0}},            // low edges are inside
        {{999.9, 749.9}, FramebufferPoint{1999, 999}},
        {{500, 500}, FramebufferPoint{1000, 500}},
        {{10.7, 260.9}, FramebufferPoint{21, 21}},     // truncated toward zero
        {{500, 249.9}, std::nullopt},                  // above the picture
        {{500, 750}, std::nullopt},                    // the high edge is outside
        {{1000, 500}, std::nullopt},
        {{-1, 500}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(framebufferPoint(c.location, {1000, 1000}, {2000, 1000}, true), c.point)
            << c.location.x() << "," << c.location.y();
    EXPECT_EQ(framebufferPoint({650, 220}, {1000, 800}, {600, 400}, false), (FramebufferPoint{450, 20}));
}

TEST(ScrollHost, SmallerDocumentStaysCentredLargerOneScrollsAndTheWheelNeverScrolls) {
    EXPECT_EQ(VNCCenteringClipView::constrainBoundsRect({0, 0, 800, 300}, {600, 400}), QRectF(-100, 0, 800, 300));
    EXPECT_EQ(VNCCenteringClipView::constrainBoundsRect({0, 0, 800, 600}, {600, 400}), QRectF(-100, -100, 800, 600));

    VNCScrollView scrollView;
    scrollView.resize(800, 600);
    auto* document = new QWidget;
    document->resize(600, 400);
    scrollView.setWidget(document);
    scrollView.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(document->pos(), QPoint(100, 100));

    document->resize(1600, 1200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(scrollView.verticalScrollBar()->isVisible());
    EXPECT_EQ(document->pos(), QPoint(0, 0));
    QWheelEvent wheel(QPointF(50, 50), scrollView.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(scrollView.viewport(), &wheel);
    EXPECT_EQ(scrollView.verticalScrollBar()->value(), 0);
}
