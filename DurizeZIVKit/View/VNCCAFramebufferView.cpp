#include "VNCCAFramebufferView.h"

#include "VNCFramebufferViewBridge.h"
#include "VNCOpenGLFramebufferSurface.h"
#include "VNCQtCursor.h"
#include "VNCViewGeometry.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

VNCCAFramebufferView::VNCCAFramebufferView(std::shared_ptr<VNCFramebuffer> framebuffer,
                                           std::shared_ptr<VNCConnection> connection,
                                           std::weak_ptr<VNCConnectionDelegate> connectionDelegate, QWidget* parent,
                                           Options options)
    : QWidget(parent),
      connection_(connection),
      settings_(connection ? connection->settings : VNCConnectionSettings{}),
      framebuffer_(framebuffer),
      framebufferSize_(framebuffer ? QSizeF(framebuffer->size().width, framebuffer->size().height) : QSizeF()),
      isScalingEnabled_(settings_.isScalingEnabled),
      inputMode_(settings_.inputMode) {
    bridge_ = std::make_shared<VNCFramebufferViewBridge>(this, framebuffer.get(), std::move(connectionDelegate), damage_,
                                                         !settings_.useDisplayLink);
    if (connection) connection->setDelegate(bridge_);

    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_InputMethodEnabled, false);  // keys, not composed text, go to the server
    setCursor(VNCQtCursor::cursor(*VNCCursor::empty()));
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setTimerType(Qt::PreciseTimer);
    connect(&repaintTimer_, &QTimer::timeout, this, &VNCCAFramebufferView::scheduleRepaint);

    const size_t bytesPerRow = framebuffer ? size_t(framebuffer->size().width) * 4 : 0;
    const bool hasContext = options.allowsSoftwareOpenGL ? canMakeOpenGLContext() : hasHardwareOpenGL();
    if (options.allowsOpenGL && framebuffer && drawingPathFor(hasContext, bytesPerRow) == DrawingPath::openGL) {
        drawingPath_ = DrawingPath::openGL;
        VNCOpenGLFramebufferSurface::Hooks hooks;
        hooks.takeDamage = [damage = damage_] { return damage->take(); };
        hooks.didPaint = [this](VNCDamageAccumulator::Clock::time_point oldest) { didPaint(oldest); };
        hooks.didFail = [this] { fallBackToImagePath(); };
        surface_ = new VNCOpenGLFramebufferSurface(framebuffer_, std::move(hooks), this);
        layOutSurface();
    }
}

VNCCAFramebufferView::~VNCCAFramebufferView() {
    bridge_->detach();
    releaseKeyboardGrab();
}

std::shared_ptr<VNCConnectionDelegate> VNCCAFramebufferView::delegate() const { return bridge_->embedderDelegate(); }

double VNCCAFramebufferView::scaleRatio() const {
    return VNCViewGeometry::scaleRatio(QSizeF(size()), framebufferSize_, isScalingEnabled_);
}

QRectF VNCCAFramebufferView::contentRect() const {
    return VNCViewGeometry::contentRect(QSizeF(size()), framebufferSize_, isScalingEnabled_);
}

VNCCAFramebufferView::DrawingPath VNCCAFramebufferView::drawingPathFor(bool hasOpenGLContext, size_t bytesPerRow) {
    return hasOpenGLContext && bytesPerRow > 0 && bytesPerRow % 16 == 0 ? DrawingPath::openGL : DrawingPath::image;
}

namespace {

struct OpenGLProbe {
    bool canMake = false;
    bool isHardware = false;
};

const OpenGLProbe& probeOpenGL() {
    static const OpenGLProbe probe = [] {
        OpenGLProbe result;
        QOpenGLContext context;
        if (!context.create()) return result;
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface)) return result;
        result.canMake = true;
        const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
        result.isHardware = !name.isEmpty() && !name.contains("llvmpipe") && !name.contains("softpipe") &&
                            !name.contains("swrast") && !name.contains("software");
        context.doneCurrent();
        return result;
    }();
    return probe;
}

}  // namespace

bool VNCCAFramebufferView::canMakeOpenGLContext() { return probeOpenGL().canMake; }

bool VNCCAFramebufferView::hasHardwareOpenGL() { return probeOpenGL().isHardware; }

void VNCCAFramebufferView::setScalingEnabled(bool enabled) {
    if (isScalingEnabled_ == enabled) return;
    isScalingEnabled_ = enabled;
    layOutSurface();
    update();
}

VNCCAFramebufferView::Statistics VNCCAFramebufferView::statistics() const {
    const auto s = damage_->statistics();
    return {s.updates, s.repaints, painted_};
}

QSize VNCCAFramebufferView::sizeHint() const { return framebufferSize_.toSize(); }

// --- Drawing

QRect VNCCAFramebufferView::viewRect(const QRect& framebufferRect) const {
    const QRectF content = contentRect();
    const double ratio = scaleRatio();
    // One pixel more on each side: a smoothed picture blends neighbouring pixels.
    const int margin = ratio == 1 ? 0 : 1;
    return QRectF(content.left() + framebufferRect.x() * ratio, content.top() + framebufferRect.y() * ratio,
                  framebufferRect.width() * ratio, framebufferRect.height() * ratio)
        .toAlignedRect()
        .adjusted(-margin, -margin, margin, margin);
}

void VNCCAFramebufferView::scheduleRepaint() {
    // Pixels drawn faster than the display shows them are never seen, and the processor time they
    // take is decoding's.
    const auto now = VNCDamageAccumulator::Clock::now();
    const auto due = lastRepaint_ + repaintInterval();
    if (now < due) {
        if (!repaintTimer_.isActive())
            repaintTimer_.start(int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
        return;
    }
    lastRepaint_ = now;
    if (surface_) {
        surface_->update();
        return;
    }
    const VNCDamageAccumulator::Damage damage = damage_->peek();
    QRegion region;
    for (const QRect& r : damage) region += viewRect(r);
    if (region.isEmpty()) region = rect();
    if (isVisible() && region.intersects(visibleRegion())) {
        update(region);
        return;
    }
    // Nothing of it can be seen (hidden, or scrolled away in the host), so no paint event would
    // come: keep the copy current and end this repaint here.
    const VNCDamageAccumulator::Damage taken = damage_->take();
    if (const auto framebuffer = framebuffer_.lock(); framebuffer && framebuffer->hasBeenUpdatedAtLeastOnce())
        copyDamage(*framebuffer, taken);
    didPaint(taken.oldest);
}

std::chrono::nanoseconds VNCCAFramebufferView::repaintInterval() const {
    // Half the display's refresh period: a change waits at most that long for its repaint to start,
    // while a stream of changes is drawn at twice the rate the display shows.
    const double rate = screen() && screen()->refreshRate() > 1 ? screen()->refreshRate() : 60;
    return std::chrono::nanoseconds(int64_t(1e9 / (2 * rate)));
}

void VNCCAFramebufferView::copyDamage(VNCFramebuffer& framebuffer, const VNCDamageAccumulator::Damage& damage) {
    const int width = framebuffer.size().width, height = framebuffer.size().height;
    const QRect full(0, 0, width, height);
    const size_t rowBytes = size_t(width) * 4;
    bool copyAll = false;
    if (image_.isNull()) {
        image_ = QImage(width, height, QImage::Format_RGB32);  // B, G, R, A bytes: the framebuffer's layout
        copyAll = true;
    }
    auto& allocator = *framebuffer.allocator();
    allocator.lockReadOnly();
    const uint8_t* pixels = framebuffer.surfaceAddress();
    const auto copyRect = [&](QRect r) {
        r = r.intersected(full);
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(image_.scanLine(y) + size_t(r.x()) * 4, pixels + size_t(y) * rowBytes + size_t(r.x()) * 4,
                        size_t(r.width()) * 4);
    };
    if (copyAll) {
        std::memcpy(image_.bits(), pixels, rowBytes * size_t(height));
    } else {
        for (const QRect& r : damage) copyRect(r);
    }
    allocator.unlockReadOnly();
}

void VNCCAFramebufferView::paintEvent(QPaintEvent* event) {
    if (surface_) return;  // the surface draws the picture; around it the parent's background shows
    const VNCDamageAccumulator::Damage damage = damage_->take();
    const auto framebuffer = framebuffer_.lock();
    if (!framebuffer || !framebuffer->hasBeenUpdatedAtLeastOnce()) {
        image_ = QImage();  // nothing to show: the parent's background shows
        didPaint(damage.oldest);
        return;
    }
    copyDamage(*framebuffer, damage);
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const QRectF target = contentRect();
    const bool actualSize = target.size() == framebufferSize_;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !actualSize);
    if (actualSize) {
        painter.drawImage(target.topLeft(), image_);
    } else {
        painter.drawImage(target, image_);
    }
    painter.end();
    didPaint(damage.oldest);
}

void VNCCAFramebufferView::didPaint(VNCDamageAccumulator::Clock::time_point oldest) {
    ++painted_;
    const auto latency = oldest == VNCDamageAccumulator::Clock::time_point{}
                             ? std::chrono::nanoseconds(0)
                             : std::chrono::duration_cast<std::chrono::nanoseconds>(VNCDamageAccumulator::Clock::now() - oldest);
    // Damage that arrived meanwhile is the next repaint's; with a display link, its next tick's.
    if (damage_->finish() && !displayLink_)
        QMetaObject::invokeMethod(this, &VNCCAFramebufferView::scheduleRepaint, Qt::QueuedConnection);
    emit framePainted(latency);
}

void VNCCAFramebufferView::fallBackToImagePath() {
    if (!surface_) return;
    drawingPath_ = DrawingPath::image;
    surface_->hide();
    surface_->deleteLater();
    surface_ = nullptr;
    image_ = QImage();  // the next paint copies every pixel
    update();
}

void VNCCAFramebufferView::layOutSurface() {
    // The surface covers the picture's rectangle, the same one pointer locations are mapped
    // through, so that what is clicked is what is shown at either size.
    if (surface_) surface_->setGeometry(contentRect().toAlignedRect());
}

void VNCCAFramebufferView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutSurface();
}

void VNCCAFramebufferView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!settings_.useDisplayLink) return;
    if (!displayLink_) {
        displayLink_ = new QTimer(this);
        displayLink_->setTimerType(Qt::PreciseTimer);
        connect(displayLink_, &QTimer::timeout, this, [this] {
            if (damage_->isRepaintPending()) scheduleRepaint();
        });
    }
    const qreal refreshRate = screen() && screen()->refreshRate() >= 1 ? screen()->refreshRate() : 60;
    displayLink_->start(std::max(1, int(1000 / refreshRate)));
}

void VNCCAFramebufferView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (displayLink_) displayLink_->stop();
}

void VNCCAFramebufferView::showCursor(const std::shared_ptr<const VNCCursor>& cursor) {
    setCursor(VNCQtCursor::cursor(cursor ? *cursor : *VNCCursor::empty()));
}
