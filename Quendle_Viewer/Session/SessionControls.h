#pragma once

#include <vector>

#include <QObject>
#include <QString>

#include "Connection/VNCConnectionSettings.h"
#include "Input/VNCKeyCode.h"

class VNCConnection;

// The session controls a desktop viewer offers beyond the detail area: full screen, view only, the
// keyboard forwarding mode, and key combinations the local desktop would swallow. They hold for one
// session window only: the saved connection's format has no place for them. QtCore only; the
// window shows them and passes the effective input mode to the remote screen.
class SessionControls final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool fullScreen READ isFullScreen WRITE setFullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(bool viewOnly READ isViewOnly WRITE setViewOnly NOTIFY viewOnlyChanged)
    Q_PROPERTY(VNCInputMode forwarding READ forwarding WRITE setForwarding NOTIFY forwardingChanged)

public:
    // A combination sent as presses in order and releases in reverse.
    struct KeyCombination {
        QString name;  // the menu's text, e.g. "Ctrl+Alt+Del"
        std::vector<VNCKeyCode> keys;
    };

    struct ForwardingChoice {
        VNCInputMode mode;
        QString name;
    };

    explicit SessionControls(QObject* parent = nullptr) : QObject(parent) {}

    bool isFullScreen() const { return fullScreen_; }
    void setFullScreen(bool on);
    bool isViewOnly() const { return viewOnly_; }
    void setViewOnly(bool on);
    // One of the three modes that forward input; view only overrides it without forgetting it.
    VNCInputMode forwarding() const { return forwarding_; }
    void setForwarding(VNCInputMode mode);

    // What the remote screen uses now: `none` while view only, else the forwarding mode.
    VNCInputMode inputMode() const { return viewOnly_ ? VNCInputMode::none : forwarding_; }
    // Key combinations can be sent unless view only stops all input.
    bool canSendKeys() const { return !viewOnly_; }

    // Ctrl+Alt+Del first, then the combinations the local desktop takes for itself.
    static const std::vector<KeyCombination>& keyCombinations();
    static const std::vector<ForwardingChoice>& forwardingChoices();
    // Presses and releases the combination on the connection; nothing while view only.
    void send(const KeyCombination& combination, VNCConnection& connection) const;

signals:
    void fullScreenChanged();
    void viewOnlyChanged();
    void forwardingChanged();

private:
    bool fullScreen_ = false;
    bool viewOnly_ = false;
    VNCInputMode forwarding_ = VNCInputMode::standard;  // the model's connections start so
};
