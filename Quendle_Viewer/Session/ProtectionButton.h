#pragma once

#include <QToolButton>

#include "Assessment/SessionProtection.h"

class QLabel;

// The toolbar's protection button: a lock (with a warning badge, in orange, for a session that
// deserves a warning), the assessment's headline and an information sign. Not a warning: lock and
// headline in the secondary colour; a warning: the headline in the primary colour.
class ProtectionButton final : public QToolButton {
    Q_OBJECT
public:
    explicit ProtectionButton(QWidget* parent = nullptr);

    void setProtection(const SessionProtection& protection);
    QLabel* headline() const { return headline_; }
    bool showsWarning() const { return isWarning_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintIcons();

    QLabel* lock_;
    QLabel* headline_;
    QLabel* info_;
    bool isWarning_ = false;
};
