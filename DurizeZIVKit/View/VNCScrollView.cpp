#include "VNCScrollView.h"

#include "VNCCenteringClipView.h"

#include <QWheelEvent>

VNCScrollView::VNCScrollView(QWidget* parent) : QScrollArea(parent) {
    setViewport(new VNCCenteringClipView);
    setAlignment(Qt::AlignCenter);  // the centring VNCCenteringClipView::constrainBoundsRect describes
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
}

void VNCScrollView::wheelEvent(QWheelEvent* event) { event->ignore(); }

bool VNCScrollView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        event->ignore();
        return false;
    }
    return QScrollArea::viewportEvent(event);
}
