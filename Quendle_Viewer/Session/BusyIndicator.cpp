#include "BusyIndicator.h"

#include <QPainter>

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Busy"));
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

QSize BusyIndicator::sizeHint() const {
    const int side = fontMetrics().height() * 2;
    return {side, side};
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    const qreal pen = side / 10;
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle_);
    // Twelve spokes, fading behind the leading one.
    QColor colour = palette().color(QPalette::WindowText);
    for (int spoke = 0; spoke < 12; ++spoke) {
        colour.setAlphaF(0.15 + 0.85 * spoke / 11.0);
        painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -side / 4), QPointF(0, -side / 2 + pen));
        painter.rotate(30);
    }
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}
