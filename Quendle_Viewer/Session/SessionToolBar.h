#pragma once

#include <QToolBar>

class ProtectionButton;
class QAction;
class QToolButton;
class SessionActions;
class SessionModel;

// The session's toolbar, in this order: the protection button (only while connected with an
// assessment), scaling, "Disconnect"; then the controls beyond those: view only, full screen and
// the session menu.
class SessionToolBar final : public QToolBar {
    Q_OBJECT
public:
    SessionToolBar(SessionModel* session, SessionActions* actions, QWidget* parent = nullptr);

    ProtectionButton* protectionButton() const { return protection_; }
    QAction* protectionAction() const { return protectionAction_; }
    QToolButton* menuButton() const { return menuButton_; }

private:
    void update();

    SessionModel* const session_;
    ProtectionButton* protection_;
    QAction* protectionAction_;
    QToolButton* menuButton_;
};
