#include "RemoteResize.h"

#include <algorithm>
#include <limits>

#include "Protocol/ProtocolExtensions.h"

RemoteResize::RemoteResize(bool enabled, Request request, QObject* parent)
    : QObject(parent), enabled_(enabled), request_(std::move(request)) {
    settle_.setSingleShot(true);
    settle_.setInterval(settleTime);
    connect(&settle_, &QTimer::timeout, this, &RemoteResize::send);
    noteExpiry_.setSingleShot(true);
    noteExpiry_.setInterval(noteTime);
    connect(&noteExpiry_, &QTimer::timeout, this, [this] { setNote({}); });
}

void RemoteResize::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (enabled_) {
        schedule();
    } else {
        settle_.stop();
        setNote({});
    }
}

void RemoteResize::setWindowSize(QSize devicePixels) {
    if (devicePixels == windowSize_) return;
    windowSize_ = devicePixels;
    schedule();
}

void RemoteResize::connectionChanged() { schedule(); }

void RemoteResize::reset() {
    settle_.stop();
    setNote({});
}

void RemoteResize::schedule() {
    if (enabled_ && !windowSize_.isEmpty()) settle_.start();
}

void RemoteResize::send() {
    if (!enabled_ || windowSize_.isEmpty()) return;
    constexpr int largest = std::numeric_limits<uint16_t>::max();
    request_(uint16_t(std::min(windowSize_.width(), largest)), uint16_t(std::min(windowSize_.height(), largest)));
}

void RemoteResize::answer(uint16_t status) {
    if (!enabled_) return;
    setNote(noteText(status));
    if (!note_.isEmpty()) noteExpiry_.start();
}

void RemoteResize::setNote(QString note) {
    if (note == note_) return;
    note_ = std::move(note);
    if (note_.isEmpty()) noteExpiry_.stop();
    emit noteChanged();
}

QString RemoteResize::noteText(uint16_t status) {
    using Status = VNCProtocol::DesktopSizeStatus;
    switch (static_cast<Status>(status)) {
    case Status::success: return {};
    case Status::prohibited: return QStringLiteral("The server does not allow its screen size to be changed.");
    case Status::outOfResources:
        return QStringLiteral("The server could not change its screen size: it is out of resources.");
    case Status::invalidLayout: return QStringLiteral("The server cannot make its screen the size of this window.");
    }
    // 4 says the request was passed on and may still happen; later codes are not known here.
    return status == 4 ? QString() : QStringLiteral("The server did not change its screen size.");
}
