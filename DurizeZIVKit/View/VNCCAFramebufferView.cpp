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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// What a repaint costs the UI thread, not the time others ran meanwhile.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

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
        hooks.takeDamage = [this] {
            repaintStartCpu_ = threadCpuSeconds();
            return damage_->take();
        };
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
    repaintStartCpu_ = threadCpuSeconds();
    const VNCDamageAccumulator::Damage taken = damage_->take();
    if (const auto framebuffer = framebuffer_.lock(); framebuffer && framebuffer->hasBeenUpdatedAtLeastOnce())
        updatePicture(*framebuffer, taken);
    didPaint(taken.oldest);
}

std::chrono::nanoseconds VNCCAFramebufferView::repaintInterval() const {
    // Half the display's refresh period: a change waits at most that long for its repaint to start,
    // while a stream of changes is drawn at twice the rate the display shows.
    const double rate = screen() && screen()->refreshRate() > 1 ? screen()->refreshRate() : 60;
    // Repaints that cost much (a large picture, a slow scaler) come further apart, so that they
    // take at most about a tenth of a core from decoding; never so far apart that the picture
    // looks stuck. The paint event measured is about half of a repaint's cost: Qt's composition,
    // the flush and the X server's work come on top.
    double seconds = std::clamp(repaintCost_ * 20, 1 / (2 * rate), 0.2);
    // One that costs at most a quarter of a frame keeps up with the display: the picture is never
    // more than a frame behind.
    if (repaintCost_ * 4 <= 1 / rate) seconds = std::min(seconds, 1 / rate);
    return std::chrono::nanoseconds(int64_t(seconds * 1e9));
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

bool VNCCAFramebufferView::showsHalfSize() const {
    const QRectF target = contentRect();
    return isScalingEnabled_ && target.size() * 2 == framebufferSize_ && target.topLeft() == target.topLeft().toPoint();
}

namespace {

// One row of the picture at half size: each pixel the mean of two by two.
void halveRow(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int from, int to) {
    int x = from;
#if defined(__SSE2__)
    // Four pixels at a time; the two rounded means are at most one level brighter than the exact one.
    for (; x + 4 <= to; x += 4) {
        const auto* a = reinterpret_cast<const __m128i*>(row0 + size_t(x) * 8);
        const auto* b = reinterpret_cast<const __m128i*>(row1 + size_t(x) * 8);
        const __m128 v0 = _mm_castsi128_ps(_mm_avg_epu8(_mm_loadu_si128(a), _mm_loadu_si128(b)));
        const __m128 v1 = _mm_castsi128_ps(_mm_avg_epu8(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1)));
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm_avg_epu8(even, odd));
    }
#endif
    for (; x < to; ++x) {
        const uint8_t* a = row0 + size_t(x) * 8;
        const uint8_t* b = row1 + size_t(x) * 8;
        for (int c = 0; c < 4; ++c) out[size_t(x) * 4 + c] = uint8_t((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) >> 2);
    }
}

}  // namespace

void VNCCAFramebufferView::halveDamage(VNCFramebuffer& framebuffer, const VNCDamageAccumulator::Damage& damage) {
    // Scaling straight from the framebuffer into the picture as shown reads each changed pixel once
    // and paints without a transform, where a full-size copy smoothed by QPainter costs several passes.
    const int width = framebuffer.size().width, height = framebuffer.size().height;
    const QSize half(width / 2, height / 2);
    const size_t rowBytes = size_t(width) * 4;
    bool all = false;
    if (halfImage_.size() != half) {
        halfImage_ = QImage(half, QImage::Format_RGB32);
        all = true;
    }
    auto& allocator = *framebuffer.allocator();
    allocator.lockReadOnly();
    const uint8_t* pixels = framebuffer.surfaceAddress();
    const auto halveRect = [&](const QRect& r) {
        const QRect target = QRect(QPoint(r.left() / 2, r.top() / 2), QPoint(r.right() / 2, r.bottom() / 2))
                                 .intersected(QRect(QPoint(0, 0), half));
        for (int y = target.top(); y <= target.bottom(); ++y) {
            const uint8_t* row0 = pixels + size_t(2 * y) * rowBytes;
            halveRow(row0, row0 + rowBytes, halfImage_.scanLine(y), target.left(), target.right() + 1);
        }
    };
    if (all) {
        halveRect(QRect(0, 0, width, height));
    } else {
        for (const QRect& r : damage) halveRect(r);
    }
    allocator.unlockReadOnly();
}

// One framebuffer pixel per device pixel: drawing is then a plain copy of the changed pixels.
bool VNCCAFramebufferView::drawsUnscaled() const {
    return contentRect().size() == framebufferSize_ && devicePixelRatioF() == 1;
}

void VNCCAFramebufferView::updatePicture(VNCFramebuffer& framebuffer, const VNCDamageAccumulator::Damage& damage) {
    // The copy not drawn from goes stale; dropping it makes the next use of it start whole.
    if (drawsUnscaled()) {
        image_ = QImage();  // drawn straight from the framebuffer
        halfImage_ = QImage();
    } else if (showsHalfSize()) {
        image_ = QImage();
        halveDamage(framebuffer, damage);
    } else {
        halfImage_ = QImage();
        copyDamage(framebuffer, damage);
    }
}

void VNCCAFramebufferView::paintEvent(QPaintEvent* event) {
    if (surface_) return;  // the surface draws the picture; around it the parent's background shows
    repaintStartCpu_ = threadCpuSeconds();
    const VNCDamageAccumulator::Damage damage = damage_->take();
    const auto framebuffer = framebuffer_.lock();
    if (!framebuffer || !framebuffer->hasBeenUpdatedAtLeastOnce()) {
        image_ = QImage();  // nothing to show: the parent's background shows
        halfImage_ = QImage();
        didPaint(damage.oldest);
        return;
    }
    updatePicture(*framebuffer, damage);
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const QRectF target = contentRect();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != framebufferSize_);
    if (drawsUnscaled()) {
        // Drawing is a copy of the changed pixels (the clip): made under the read lock straight from the
        // framebuffer, it is the only copy.
        const int width = framebuffer->size().width, height = framebuffer->size().height;
        auto& allocator = *framebuffer->allocator();
        allocator.lockReadOnly();
        const QImage pixels(framebuffer->surfaceAddress(), width, height, qsizetype(width) * 4, QImage::Format_RGB32);
        painter.drawImage(target.topLeft(), pixels);
        allocator.unlockReadOnly();
    } else if (!halfImage_.isNull()) {
        painter.drawImage(target.topLeft(), halfImage_);
    } else {
        painter.drawImage(target, image_);
    }
    painter.end();
    didPaint(damage.oldest);
}

void VNCCAFramebufferView::didPaint(VNCDamageAccumulator::Clock::time_point oldest) {
    ++painted_;
    if (repaintStartCpu_ >= 0) {
        // A single slow repaint (the first, or after a resize) moves the mean only so far.
        const double cost = threadCpuSeconds() - repaintStartCpu_;
        repaintCost_ = repaintCost_ > 0 ? (3 * repaintCost_ + std::min(cost, 2 * repaintCost_)) / 4 : std::min(cost, 0.005);
        repaintStartCpu_ = -1;
    }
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
    halfImage_ = QImage();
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
