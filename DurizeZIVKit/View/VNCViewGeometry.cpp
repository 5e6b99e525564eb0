#include "VNCViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace VNCViewGeometry {

double scaleRatio(QSizeF bounds, QSizeF framebuffer, bool isScalingEnabled) {
    if (!isScalingEnabled) return 1;
    if (!(bounds.width() > 0 && bounds.height() > 0 && framebuffer.width() > 0 && framebuffer.height() > 0)) return 1;
    if (framebuffer.width() / framebuffer.height() >= bounds.width() / bounds.height())
        return bounds.width() / framebuffer.width();
    return bounds.height() / framebuffer.height();
}

QRectF contentRect(QSizeF bounds, QSizeF framebuffer, bool isScalingEnabled) {
    const double ratio = scaleRatio(bounds, framebuffer, isScalingEnabled);
    const QSizeF size = framebuffer * ratio;
    const double x = size.width() < bounds.width() ? (bounds.width() - size.width()) / 2 : 0;
    const double y = size.height() < bounds.height() ? (bounds.height() - size.height()) / 2 : 0;
    return QRectF(QPointF(x, y), size);
}

std::optional<FramebufferPoint> framebufferPoint(QPointF location, QSizeF bounds, QSizeF framebuffer,
                                                 bool isScalingEnabled) {
    const double ratio = scaleRatio(bounds, framebuffer, isScalingEnabled);
    const QRectF content = contentRect(bounds, framebuffer, isScalingEnabled);
    if (!(location.x() >= content.left() && location.x() < content.right() && location.y() >= content.top() &&
          location.y() < content.bottom()))
        return std::nullopt;
    // Inside the picture the quotient is below the framebuffer's size, so it fits 16 bits; the
    // clamp only guards against rounding at the high edge.
    const auto coordinate = [](double value, double limit) {
        return static_cast<uint16_t>(std::clamp(std::trunc(value), 0.0, std::max(0.0, limit - 1)));
    };
    return FramebufferPoint{coordinate((location.x() - content.left()) / ratio, framebuffer.width()),
                            coordinate((location.y() - content.top()) / ratio, framebuffer.height())};
}

}  // namespace VNCViewGeometry
