#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

// Keeps a session's remote screen at the size of its window while the user wants that: the
// window's size in device pixels goes to the server once the user has stopped resizing (one
// request, not one per step of a drag), and a refusal by the server becomes a short note that
// goes away by itself. Never a failure of the session. Main thread only.
class RemoteResize final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)

public:
    // Passes a size on to the live connection, if there is one.
    using Request = std::function<void(uint16_t width, uint16_t height)>;

    static constexpr std::chrono::milliseconds settleTime{250};
    static constexpr std::chrono::milliseconds noteTime{8000};

    RemoteResize(bool enabled, Request request, QObject* parent = nullptr);

    bool isEnabled() const { return enabled_; }
    // Switching on asks for the window's size at once.
    void setEnabled(bool enabled);
    // The area the remote screen is shown in, in device pixels.
    void setWindowSize(QSize devicePixels);
    QSize windowSize() const { return windowSize_; }
    // A new connection: it is asked for the window's size too.
    void connectionChanged();
    // The server's answer to a request (a VNCProtocol::DesktopSizeStatus value).
    void answer(uint16_t status);
    // Drops any pending request and note (the session ended).
    void reset();

    const QString& note() const { return note_; }
    // The note for a refusal; empty for success.
    static QString noteText(uint16_t status);

signals:
    void noteChanged();

private:
    void schedule();
    void send();
    void setNote(QString note);

    bool enabled_;
    const Request request_;
    QSize windowSize_;
    QTimer settle_;
    QTimer noteExpiry_;
    QString note_;
};
