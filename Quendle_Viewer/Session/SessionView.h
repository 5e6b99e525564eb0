#pragma once

#include <QString>
#include <QWidget>

#include "Connections/StoredConnection.h"

class ConnectionStore;
class FramebufferView;
class FullScreenBar;
class QLabel;
class QStackedWidget;
class QToolBar;
class SessionActions;
class SessionControls;
class SessionModel;
class SessionPrompts;
class SessionStatusView;
class SessionToolBar;

// The session window: the detail area of one opened connection. It owns one SessionModel for its
// whole life and shows what it publishes: progress, the remote screen, the end or failure of the
// session with a way to start again, and the prompts (opened window-modal over it).
//
// It lays out its own toolbar at its top (toolBar() gives it to tests and to a window that wants to
// look at it; leave it where it is). Shown in `idle` it starts the run, once; hidden by the program
// (another connection opened, the window closed) or destroyed, it disconnects. Minimising does not.
//
// Full screen (F11, the toolbar, the session menu; F8 opens that menu): the window is shown full
// screen and the session hides its toolbar and banner; fullScreenChanged() asks the window around
// it to hide its other parts (a list, a status bar) until it is emitted again with false.
class SessionView final : public QWidget {
    Q_OBJECT
public:
    SessionView(StoredConnection stored, ConnectionStore* store, QWidget* parent = nullptr);
    ~SessionView() override;

    SessionModel* session() const { return session_; }
    SessionControls* controls() const { return controls_; }
    // The connection's name.
    QString title() const;

    QToolBar* toolBar() const;
    SessionToolBar* sessionToolBar() const { return toolBar_; }
    SessionActions* actions() const { return actions_; }
    SessionStatusView* statusView() const { return status_; }
    FramebufferView* framebufferView() const { return framebuffer_; }
    SessionPrompts* prompts() const { return prompts_; }
    QLabel* viewOnlyBanner() const { return viewOnlyBanner_; }
    // The server's refusal of the window's size, while the model keeps its note.
    QLabel* remoteSizeBanner() const { return remoteSizeBanner_; }
    FullScreenBar* fullScreenBar() const { return fullScreenBar_; }
    // The page the detail area shows: the status view or the remote screen.
    QWidget* currentContent() const;

signals:
    void titleChanged();
    void fullScreenChanged(bool fullScreen);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* makeBanner();
    void showContent();
    void followControls();
    void followFullScreen();

    SessionModel* session_;
    SessionControls* controls_;
    SessionActions* actions_;
    SessionToolBar* toolBar_;
    QLabel* viewOnlyBanner_;
    QLabel* remoteSizeBanner_;
    QStackedWidget* pages_;
    SessionStatusView* status_;
    FramebufferView* framebuffer_;
    FullScreenBar* fullScreenBar_;
    SessionPrompts* prompts_;
    bool started_ = false;
    Qt::WindowStates stateBeforeFullScreen_ = Qt::WindowNoState;
    QWidget* watchedWindow_ = nullptr;
};
