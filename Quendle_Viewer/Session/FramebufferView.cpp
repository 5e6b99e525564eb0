#include "FramebufferView.h"

#include <QAccessible>
#include <QVBoxLayout>

#include "FramebufferHostView.h"
#include "SessionDelegateBridge.h"
#include "SessionModel.h"
#include "VNCCAFramebufferView.h"

FramebufferView::FramebufferView(SessionModel* session, QWidget* parent) : QWidget(parent), session_(session) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
}

QString FramebufferView::identity(int framebufferGeneration, int attemptNumber) {
    return QStringLiteral("%1.%2").arg(framebufferGeneration).arg(attemptNumber);
}

void FramebufferView::refresh() {
    const QString wanted = identity(session_->framebufferGeneration(), session_->attemptNumber());
    if (!host_ || wanted != identity_) {
        identity_ = wanted;
        build();
    } else {
        host_->setScalesToFit(scales());
    }
}

bool FramebufferView::scales() const { return session_->scalesToFit() || session_->resizesRemoteScreen(); }

void FramebufferView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reportSize();
}

void FramebufferView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reportSize();
}

void FramebufferView::reportSize() {
    const qreal ratio = devicePixelRatioF();
    session_->remoteResize()->setWindowSize(QSize(qRound(width() * ratio), qRound(height() * ratio)));
}

void FramebufferView::setInputMode(VNCInputMode mode) {
    inputMode_ = mode;
    if (host_) host_->framebufferView()->setInputMode(mode);
}

void FramebufferView::build() {
    // The new engine view takes the connection's delegate slot before the old one goes, so no
    // notification falls between them.
    FramebufferHostView* previous = host_;
    host_ = nullptr;
    const auto connection = session_->live().current();
    const auto& framebuffer = session_->framebuffer();
    if (connection && framebuffer) {
        auto* engineView = new VNCCAFramebufferView(framebuffer, connection, session_->bridge());
        engineView->setInputMode(inputMode_);
        const VNCSize size = framebuffer->size();
        host_ = new FramebufferHostView(engineView, QSize(size.width, size.height), scales());
        host_->setAccessibleName(QStringLiteral("Remote screen"));
        engineView->setAccessibleName(QStringLiteral("Remote screen"));
        layout()->addWidget(host_);
        setFocusProxy(host_);
    } else {
        setFocusProxy(nullptr);
    }
    if (previous) {
        const bool hadFocus = previous->isAncestorOf(focusWidget()) || (previous->framebufferView()->hasFocus());
        previous->hide();
        previous->deleteLater();
        if (host_ && hadFocus) host_->setFocus();
    }
}
