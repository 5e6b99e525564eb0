#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>

// Where a framebuffer's picture sits inside a view, and where a pointer lands on it. Pure
// functions of the two sizes, shared by drawing and pointer mapping so that both agree.
namespace VNCViewGeometry {

// 1, or with scaling on the aspect-fit ratio of `bounds` to `framebuffer` (enlarging or reducing).
double scaleRatio(QSizeF bounds, QSizeF framebuffer, bool isScalingEnabled);

// The rectangle the picture is drawn in: the framebuffer's size times `scaleRatio`, centred on
// each axis where it is the smaller, else at 0.
QRectF contentRect(QSizeF bounds, QSizeF framebuffer, bool isScalingEnabled);

struct FramebufferPoint {
    uint16_t x = 0;
    uint16_t y = 0;
    friend bool operator==(const FramebufferPoint&, const FramebufferPoint&) = default;
};

// The framebuffer pixel under `location` (view coordinates, top-left origin), or none when it
// lies outside the picture (low edges inside, high edges outside).
std::optional<FramebufferPoint> framebufferPoint(QPointF location, QSizeF bounds, QSizeF framebuffer,
                                                 bool isScalingEnabled);

}  // namespace VNCViewGeometry
