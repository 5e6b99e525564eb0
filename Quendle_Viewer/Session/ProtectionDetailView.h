#pragma once

#include <QDialog>

#include "Assessment/SessionProtection.h"

class QLabel;
class QPushButton;

// What protects the session, in full: the headline with its lock, then the explanation, then
// "Done". Opened window-modal; any way of closing it just closes it.
class ProtectionDetailView final : public QDialog {
    Q_OBJECT
public:
    explicit ProtectionDetailView(const SessionProtection& protection, QWidget* parent = nullptr);

    QLabel* headline() const { return headline_; }
    QLabel* detail() const { return detail_; }
    QPushButton* doneButton() const { return done_; }

private:
    QLabel* headline_;
    QLabel* detail_;
    QPushButton* done_;
};
