#pragma once

#include <QFrame>

// A frame drawn as a rounded rectangle in the palette's alternate base colour, behind a hint.
class RoundedPanel final : public QFrame {
    Q_OBJECT
public:
    explicit RoundedPanel(qreal radius, QWidget* parent = nullptr) : QFrame(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
};
