#pragma once

#include <QSize>
#include <QWidget>

class VNCCAFramebufferView;
class VNCScrollView;

// Hosts one engine view in a scrolling container with a centring visible area, on black. Scaled,
// the engine view fills the area with no scroll bars; at actual size it has the framebuffer's size,
// both scroll bars are shown, and the top of the remote screen is what shows first, also after
// every switch from scaled. A picture smaller than the area stays in its middle.
class FramebufferHostView final : public QWidget {
    Q_OBJECT
public:
    // Takes `framebufferView` as its document; `framebufferSize` is fixed for the host's life.
    FramebufferHostView(VNCCAFramebufferView* framebufferView, QSize framebufferSize, bool scalesToFit,
                        QWidget* parent = nullptr);

    VNCCAFramebufferView* framebufferView() const { return framebufferView_; }
    VNCScrollView* scrollView() const { return scrollView_; }
    QSize framebufferSize() const { return framebufferSize_; }
    bool scalesToFit() const { return scalesToFit_; }
    // An unchanged value does nothing; a change lays out again, at actual size from the top.
    void setScalesToFit(bool scalesToFit);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layOut();

    VNCCAFramebufferView* const framebufferView_;
    VNCScrollView* const scrollView_;
    const QSize framebufferSize_;
    bool scalesToFit_;
    bool scrollsToTopOnNextLayout_;
};
