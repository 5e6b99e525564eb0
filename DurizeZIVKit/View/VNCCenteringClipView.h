#pragma once

#include <QRectF>
#include <QSizeF>
#include <QWidget>

// The visible area of a VNCScrollView. It keeps a document smaller than itself in the middle and
// draws no background of its own, so the window's shows around the picture.
class VNCCenteringClipView final : public QWidget {
    Q_OBJECT
public:
    explicit VNCCenteringClipView(QWidget* parent = nullptr);

    bool drawsBackground() const { return false; }
    void setDrawsBackground(bool) {}

    // The visible bounds for a proposed one: on each axis where the bounds are larger than the
    // document, the origin is (document − bounds) ÷ 2, a negative value that centres the document.
    static QRectF constrainBoundsRect(QRectF proposedBounds, QSizeF documentSize);
};
