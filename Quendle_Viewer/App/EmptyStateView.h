#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// A centred title, a description in the secondary colour and, optionally, one button: what an area
// shows when it has nothing to show.
class EmptyStateView final : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(const QString& title, const QString& description, QWidget* parent = nullptr);

    // Adds the button; `pressed` then fires when it is pressed.
    QPushButton* addButton(const QString& text);

    QString title() const;
    QString description() const;

signals:
    void pressed();

private:
    QLabel* title_;
    QLabel* description_;
};
