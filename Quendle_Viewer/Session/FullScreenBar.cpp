#include "FullScreenBar.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {

constexpr int watchInterval = 250;   // ms between looks at the pointer
constexpr int ticksBeforeHiding = 8; // two seconds away from the bar hide it

}  // namespace

FullScreenBar::FullScreenBar(QAction* leave, QWidget* parent)
    : QFrame(parent), leave_(new QToolButton), viewOnly_(new QLabel(QStringLiteral("View only"))) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    leave_->setDefaultAction(leave);
    leave_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    leave_->setAutoRaise(true);
    leave_->setAccessibleName(QStringLiteral("Leave Full Screen"));
    viewOnly_->setForegroundRole(QPalette::ToolTipText);
    viewOnly_->hide();
    auto* layout = new QHBoxLayout(this);
    const int margin = fontMetrics().height() / 4;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(viewOnly_);
    layout->addWidget(leave_);
    hide();
    watch_.setInterval(watchInterval);
    connect(&watch_, &QTimer::timeout, this, &FullScreenBar::watchPointer);
}

void FullScreenBar::setActive(bool active) {
    active_ = active;
    if (active) {
        reveal();
        watch_.start();
    } else {
        watch_.stop();
        hide();
    }
}

void FullScreenBar::setViewOnly(bool viewOnly) {
    viewOnly_->setVisible(viewOnly);
    if (isVisible()) place();
}

void FullScreenBar::reveal() {
    if (!active_) return;
    quietTicks_ = 0;
    place();
    show();
    raise();
}

void FullScreenBar::place() {
    adjustSize();
    const QWidget* area = parentWidget();
    move((area->width() - width()) / 2, 0);
}

void FullScreenBar::watchPointer() {
    const QPoint pointer = parentWidget()->mapFromGlobal(QCursor::pos());
    const bool atTopEdge = pointer.y() <= 1 && pointer.x() >= 0 && pointer.x() < parentWidget()->width();
    if (atTopEdge || (isVisible() && geometry().contains(pointer))) return reveal();
    if (isVisible() && ++quietTicks_ >= ticksBeforeHiding) hide();
}
