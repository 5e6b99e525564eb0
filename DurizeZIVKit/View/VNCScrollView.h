#pragma once

#include <QScrollArea>

// The scrolling host of a framebuffer view. A document smaller than the visible area stays in its
// middle (VNCCenteringClipView); a larger one, a view at actual size, can be scrolled with the
// scroll bars, which appear only then. The wheel never scrolls it: over the remote screen the
// view sends it to the server, elsewhere it goes on to the parent.
class VNCScrollView final : public QScrollArea {
    Q_OBJECT
public:
    explicit VNCScrollView(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};
