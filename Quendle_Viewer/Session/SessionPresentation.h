#pragma once

#include <optional>

#include <QString>

#include "Assessment/SessionProtection.h"
#include "SessionPhase.h"

// What the session window shows for the model's state: the content of the detail area, the
// toolbar's enabling and texts. Decisions only, no widgets (QtCore), so the rules read in one place.
namespace SessionPresentation {

// The symbols the window draws; SessionIcons turns them into the desktop's icons.
enum class Symbol {
    display,          // the session has ended
    lockSlash,        // could not sign in
    connectionLost,   // the connection was lost
    warning,          // could not connect; a warning beside a text
    info,             // more about the protection
    lock,             // a protected session
    lockWarning,      // a session with a protection warning
    question,         // a host not seen before
    warningFilled,    // a host whose key has changed
    actualSize,       // show at the remote screen's own size
    scaleToFit,       // scale the remote screen to the window
    fullScreen,
    leaveFullScreen,
    viewOnly,
    keyboard,
    disconnect,
};

struct Content {
    enum class Kind { progress, screen, message };
    Kind kind = Kind::progress;
    QString title;       // progress: the headline; message: the title
    QString secondLine;  // progress: the line under the headline (listening); message: the description
    Symbol symbol = Symbol::display;  // message only
    QString button;                   // message only
    bool buttonIsDefault = false;     // message: the window's default action
    bool retryPrompting = false;      // message: the button retries asking for a password
};

// The detail area's content for a phase; `hasFramebuffer` tells a connected session's screen
// from its wait for the first one.
Content content(const SessionPhase& phase, bool hasFramebuffer);

// "Disconnect" is enabled while there is a run to end.
bool disconnectEnabled(const SessionPhase& phase);
// The protection button appears only while connected with an assessment.
bool showsProtection(const SessionPhase& phase, const std::optional<SessionProtection>& protection);

struct ScalingButton {
    QString text;
    QString toolTip;
    Symbol symbol;
};
ScalingButton scalingButton(bool scalesToFit);

inline const QString protectionToolTip = QStringLiteral("Explains what protects this session");
inline Symbol protectionSymbol(const SessionProtection& protection) {
    return protection.isWarning() ? Symbol::lockWarning : Symbol::lock;
}

}  // namespace SessionPresentation
