#include "VNCCenteringClipView.h"

VNCCenteringClipView::VNCCenteringClipView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

QRectF VNCCenteringClipView::constrainBoundsRect(QRectF proposedBounds, QSizeF documentSize) {
    QRectF bounds = proposedBounds;
    if (bounds.width() > documentSize.width()) bounds.moveLeft((documentSize.width() - bounds.width()) / 2);
    if (bounds.height() > documentSize.height()) bounds.moveTop((documentSize.height() - bounds.height()) / 2);
    return bounds;
}
