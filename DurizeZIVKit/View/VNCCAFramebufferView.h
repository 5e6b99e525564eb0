#pragma once

#include "VNCDamageAccumulator.h"
#include "VNCFramebufferView.h"
#include "VNCHeldKeys.h"
#include "VNCWheelAngleAccumulator.h"

#include "Connection/VNCConnection.h"
#include "Input/VNCScrollAccumulator.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>

class QTimer;
class VNCOpenGLFramebufferSurface;
class VNCFramebufferViewBridge;

struct VNCCAFramebufferViewOptions {
    bool allowsOpenGL = true;  // false: the image path whatever the platform offers
    // A software rasteriser (Mesa's llvmpipe on a machine without a GPU) draws the textured quad
    // many times slower than QPainter, so it counts as no GPU unless this is set (tests, benchmarks).
    bool allowsSoftwareOpenGL = false;
};

// The view of one connection's remote screen, and the source of its keyboard and pointer input.
//
// The name is kept from the first platform, where the view drew through Core Animation, so that it
// is found under the same name; here it is a Qt widget with two drawing paths:
// - OpenGL: a child QOpenGLWidget holding a texture of the framebuffer's size, updated with the
//   changed regions only and drawn as one quad;
// - image: a QImage of the framebuffer's size, updated with the changed regions only and painted
//   with QPainter.
// OpenGL is used when a GPU's GL context can be made and the framebuffer's rows are a multiple of
// 16 bytes long; otherwise, and for good after the texture cannot be made, the image path.
//
// The view takes the connection's delegate slot. It handles framebuffer updates and cursor changes
// itself and passes state, credential and framebuffer-lifecycle notifications on to the embedder's
// delegate, on the engine's threads as they arrive. It shows the framebuffer it was made with for
// its whole life, holding it weakly; after a resize the embedder makes a new view.
//
// With the setting useDisplayLink, updates only gather damage and the view repaints at the screen's
// refresh rate while it is shown.
//
// Redraws are dropped, never queued: updates arriving on the engine's threads add to the damaged
// region, and at most one repaint is pending or running; it draws the pixels current when it
// runs. The framebuffer's read lock is held only while changed pixels are copied or uploaded.
//
// Create, use and destroy on the UI thread.
class VNCCAFramebufferView final : public QWidget, public VNCFramebufferView {
    Q_OBJECT
public:
    enum class DrawingPath { image, openGL };
    using Options = VNCCAFramebufferViewOptions;
    struct Statistics {
        uint64_t updates = 0;   // framebuffer regions reported by the connection
        uint64_t repaints = 0;  // repaints scheduled; updates − repaints were coalesced
        uint64_t painted = 0;   // repaints that drew
    };

    VNCCAFramebufferView(std::shared_ptr<VNCFramebuffer> framebuffer, std::shared_ptr<VNCConnection> connection,
                         std::weak_ptr<VNCConnectionDelegate> connectionDelegate, QWidget* parent = nullptr,
                         Options options = {});
    ~VNCCAFramebufferView() override;

    // VNCFramebufferView
    QSizeF framebufferSize() const override { return framebufferSize_; }
    std::shared_ptr<VNCConnection> connection() const override { return connection_.lock(); }
    std::shared_ptr<VNCConnectionDelegate> delegate() const override;
    const VNCConnectionSettings& settings() const override { return settings_; }
    double scaleRatio() const override;
    QRectF contentRect() const override;
    double scrollStep() const override { return scrollAccumulator_.scrollStep; }
    double accumulatedScrollDeltaX() const override { return scrollAccumulator_.accumulatedScrollDeltaX; }
    double accumulatedScrollDeltaY() const override { return scrollAccumulator_.accumulatedScrollDeltaY; }
    void setAccumulatedScrollDeltaX(double delta) override { scrollAccumulator_.accumulatedScrollDeltaX = delta; }
    void setAccumulatedScrollDeltaY(double delta) override { scrollAccumulator_.accumulatedScrollDeltaY = delta; }

    std::shared_ptr<VNCFramebuffer> framebuffer() const { return framebuffer_.lock(); }
    DrawingPath drawingPath() const { return drawingPath_; }
    // The rule between the paths, given whether a GL context exists and the rows' length.
    static DrawingPath drawingPathFor(bool hasOpenGLContext, size_t bytesPerRow);
    // Whether this process can make an OpenGL context, and whether a GPU (not a software
    // rasteriser) draws it; asked once.
    static bool canMakeOpenGLContext();
    static bool hasHardwareOpenGL();

    // With scaling on, the picture fits the view keeping its aspect ratio; off, it is shown at
    // actual size. Starts as the connection's setting.
    bool isScalingEnabled() const { return isScalingEnabled_; }
    void setScalingEnabled(bool enabled);

    // How local input reaches the server. The connection's setting is fixed when it is created;
    // this one starts as it and can change while the session runs: with `none` the view sends no
    // keys, pointer or wheel, and releases what it holds down when switched to it.
    VNCInputMode inputMode() const { return inputMode_; }
    void setInputMode(VNCInputMode mode);

    Statistics statistics() const;
    QSize sizeHint() const override;

signals:
    // After each repaint, with how long its oldest change waited to be drawn (0 when it drew none).
    void framePainted(std::chrono::nanoseconds updateLatency);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class VNCFramebufferViewBridge;

    // Called on the UI thread through the bridge.
    void scheduleRepaint();
    void showCursor(const std::shared_ptr<const VNCCursor>& cursor);

    std::chrono::nanoseconds repaintInterval() const;
    void didPaint(VNCDamageAccumulator::Clock::time_point oldest);
    void fallBackToImagePath();
    void layOutSurface();
    QRect viewRect(const QRect& framebufferRect) const;
    void copyDamage(VNCFramebuffer& framebuffer, const VNCDamageAccumulator::Damage& damage);
    bool drawsUnscaled() const;
    bool showsHalfSize() const;
    void halveDamage(VNCFramebuffer& framebuffer, const VNCDamageAccumulator::Damage& damage);
    void updatePicture(VNCFramebuffer& framebuffer, const VNCDamageAccumulator::Damage& damage);
    void sendKeys(uint32_t physicalKey, const std::vector<VNCKeyCode>& keys, bool isDown);
    void releaseHeldKeys();
    void updateKeyboardGrab();
    void releaseKeyboardGrab();
    bool forwardsShortcuts() const;
    bool sendsInput() const { return inputMode_ != VNCInputMode::none; }

    const std::weak_ptr<VNCConnection> connection_;
    const VNCConnectionSettings settings_;  // immutable in the connection; a copy outlives it
    const std::weak_ptr<VNCFramebuffer> framebuffer_;
    const QSizeF framebufferSize_;
    const std::shared_ptr<VNCDamageAccumulator> damage_ = std::make_shared<VNCDamageAccumulator>();
    std::shared_ptr<VNCFramebufferViewBridge> bridge_;

    bool isScalingEnabled_ = false;
    VNCInputMode inputMode_;
    DrawingPath drawingPath_ = DrawingPath::image;
    VNCOpenGLFramebufferSurface* surface_ = nullptr;  // a child, present on the OpenGL path
    QTimer* displayLink_ = nullptr;  // with useDisplayLink: repaints follow the screen's refresh
    QImage image_;                                    // the image path's copy of the pixels when scaled
    QImage halfImage_;  // instead of image_ when scaled to exactly half: the picture as shown
    uint64_t painted_ = 0;
    // Repaints start at most once per repaintInterval(); the timer starts one held back.
    VNCDamageAccumulator::Clock::time_point lastRepaint_{};
    // The UI thread's processor time when the running repaint started, and a running mean of what
    // repaints cost it: the interval stretches so that drawing leaves decoding most of a core.
    double repaintStartCpu_ = -1;
    double repaintCost_ = 0;
    QTimer repaintTimer_;

    VNCScrollAccumulator scrollAccumulator_{12};
    VNCWheelAngleAccumulator angleAccumulator_;
    VNCHeldKeys heldKeys_;
    bool grabsKeyboard_ = false;
};
