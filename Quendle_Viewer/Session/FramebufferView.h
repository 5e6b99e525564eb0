#pragma once

#include <QString>
#include <QWidget>

#include "Connection/VNCConnectionSettings.h"

class FramebufferHostView;
class SessionModel;

// The remote screen of a session: the model's framebuffer in a FramebufferHostView around a new
// engine view. Its identity is the model's framebuffer generation and attempt number ("3.2"): when
// either changes, a new engine view is built, so every framebuffer object and every attempt gets
// one of its own, wired to the model's delegate bridge. Without a live connection it stays empty.
class FramebufferView final : public QWidget {
    Q_OBJECT
public:
    explicit FramebufferView(SessionModel* session, QWidget* parent = nullptr);

    // Builds a new host when the identity changed (or there is none yet), and passes on the
    // model's scaling choice (always scaled while the remote screen follows the window, so it fits
    // until the server has taken the new size); an unchanged identity keeps the engine view.
    void refresh();
    // The input mode every engine view built here uses, now and later.
    void setInputMode(VNCInputMode mode);

    static QString identity(int framebufferGeneration, int attemptNumber);
    QString identity() const { return identity_; }
    FramebufferHostView* host() const { return host_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    bool scales() const;
    // Tells the model the area's size in device pixels, the size a remote screen would need.
    void reportSize();

    SessionModel* const session_;
    FramebufferHostView* host_ = nullptr;
    QString identity_;
    VNCInputMode inputMode_ = VNCInputMode::standard;
};
