#pragma once

#include <QFrame>
#include <QTimer>

class QAction;
class QLabel;
class QToolButton;

// The way out of full screen for the mouse: a small bar at the top centre of the window, over the
// remote screen. It shows when full screen begins and whenever the pointer touches the top edge,
// and goes again a little after the pointer has left it. It also says when the session is view only.
class FullScreenBar final : public QFrame {
    Q_OBJECT
public:
    FullScreenBar(QAction* leave, QWidget* parent);

    // Follows the full-screen state: active, it watches the pointer; inactive, it stays hidden.
    void setActive(bool active);
    void setViewOnly(bool viewOnly);
    QToolButton* leaveButton() const { return leave_; }

    // Shows the bar for a while.
    void reveal();

private:
    void place();
    void watchPointer();

    QToolButton* leave_;
    QLabel* viewOnly_;
    QTimer watch_;
    int quietTicks_ = 0;
    bool active_ = false;
};
