#pragma once

#include <QDialog>

#include "HostKeyRequest.h"

class QLabel;
class QPushButton;

// The question about an SSH server's key: a host not seen before, or one whose key has changed
// (then the new and the previous fingerprints, the new one in bold, and a warning heading). Opened
// window-modal; a button emits answered() and closes; closing it any other way emits nothing, and
// the owner refuses on finished().
class HostKeyPromptView final : public QDialog {
    Q_OBJECT
public:
    explicit HostKeyPromptView(HostKeyRequest request, QWidget* parent = nullptr);

    const HostKeyRequest& request() const { return request_; }
    bool wasAnswered() const { return answered_; }
    bool isChangedKey() const { return request_.previouslyPinned.has_value(); }

    QLabel* headline() const { return headline_; }
    QLabel* explanation() const { return explanation_; }
    QLabel* presentedKey() const { return presentedKey_; }
    QLabel* previousKey() const { return previousKey_; }  // null for a host not seen before
    QLabel* hint() const { return hint_; }
    QPushButton* refuseButton() const { return refuse_; }
    QPushButton* onceButton() const { return once_; }
    QPushButton* rememberButton() const { return remember_; }

signals:
    void answered(SSHTrustDecision decision);

private:
    void answer(SSHTrustDecision decision);

    const HostKeyRequest request_;
    QLabel* headline_;
    QLabel* explanation_;
    QLabel* presentedKey_;
    QLabel* previousKey_ = nullptr;
    QLabel* hint_;
    QPushButton* refuse_;
    QPushButton* once_;
    QPushButton* remember_;
    bool answered_ = false;
};
