#pragma once

#include <vector>

#include <QObject>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;
class SessionControls;
class SessionModel;

// The session window's actions, kept in step with the model and the session controls: scaling and
// remote resizing (both saved with the connection), "Disconnect", full screen, view only, key combinations to send and
// the keyboard forwarding mode, and the session menu that holds the last four. The toolbar and the
// full-screen bar show them; shortcuts work wherever the focus is in the window they are added to.
class SessionActions final : public QObject {
    Q_OBJECT
public:
    SessionActions(SessionModel* session, SessionControls* controls, QWidget* parent);

    // Adds the actions with shortcuts (F11 full screen, F8 the session menu) to `widget`.
    void addShortcutsTo(QWidget* widget);

    QAction* scaling() const { return scaling_; }
    QAction* resizeRemote() const { return resizeRemote_; }
    QAction* disconnect() const { return disconnect_; }
    QAction* fullScreen() const { return fullScreen_; }
    QAction* viewOnly() const { return viewOnly_; }
    QAction* showMenu() const { return showMenu_; }
    QMenu* menu() const { return menu_; }
    QMenu* sendKeysMenu() const { return sendKeysMenu_; }
    const std::vector<QAction*>& sendKeys() const { return sendKeys_; }
    const std::vector<QAction*>& forwarding() const { return forwarding_; }

signals:
    // F8: the window shows the session menu where the user can see it.
    void menuRequested();

private:
    void update();

    SessionModel* const session_;
    SessionControls* const controls_;
    QAction* scaling_;
    QAction* resizeRemote_;
    QAction* disconnect_;
    QAction* fullScreen_;
    QAction* viewOnly_;
    QAction* showMenu_;
    QMenu* menu_;
    QMenu* sendKeysMenu_;
    QMenu* forwardingMenu_;
    QActionGroup* forwardingGroup_;
    std::vector<QAction*> sendKeys_;
    std::vector<QAction*> forwarding_;
};
