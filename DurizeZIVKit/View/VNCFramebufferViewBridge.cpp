#include "VNCFramebufferViewBridge.h"

#include "VNCCAFramebufferView.h"

#include <QMetaObject>

VNCFramebufferViewBridge::VNCFramebufferViewBridge(VNCCAFramebufferView* view, const VNCFramebuffer* framebuffer,
                                                   std::weak_ptr<VNCConnectionDelegate> embedderDelegate,
                                                   std::shared_ptr<VNCDamageAccumulator> damage, bool schedulesRepaints)
    : framebuffer_(framebuffer),
      embedderDelegate_(std::move(embedderDelegate)),
      damage_(std::move(damage)),
      schedulesRepaints_(schedulesRepaints),
      view_(view) {}

void VNCFramebufferViewBridge::detach() {
    std::lock_guard lock(viewLock_);
    view_ = nullptr;
}

void VNCFramebufferViewBridge::connectionStateDidChange(VNCConnection& connection, const VNCConnectionState& state) {
    if (auto d = embedderDelegate()) d->connectionStateDidChange(connection, state);
}

void VNCFramebufferViewBridge::connectionCredentialFor(VNCConnection& connection, VNCAuthenticationType type,
                                                       std::function<void(std::shared_ptr<VNCCredential>)> completion) {
    if (auto d = embedderDelegate()) return d->connectionCredentialFor(connection, type, std::move(completion));
    completion(nullptr);
}

void VNCFramebufferViewBridge::connectionDidCreateFramebuffer(VNCConnection& connection,
                                                              const std::shared_ptr<VNCFramebuffer>& framebuffer) {
    if (auto d = embedderDelegate()) d->connectionDidCreateFramebuffer(connection, framebuffer);
}

void VNCFramebufferViewBridge::connectionDidResizeFramebuffer(VNCConnection& connection,
                                                              const std::shared_ptr<VNCFramebuffer>& framebuffer) {
    if (auto d = embedderDelegate()) d->connectionDidResizeFramebuffer(connection, framebuffer);
}

void VNCFramebufferViewBridge::connectionDidAnswerDesktopSizeRequest(VNCConnection& connection, uint16_t status) {
    if (auto d = embedderDelegate()) d->connectionDidAnswerDesktopSizeRequest(connection, status);
}

void VNCFramebufferViewBridge::connectionDidUpdateFramebuffer(VNCConnection&,
                                                              const std::shared_ptr<VNCFramebuffer>& framebuffer,
                                                              uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    if (framebuffer.get() != framebuffer_) return;
    if (!damage_->add(QRect(x, y, width, height)) || !schedulesRepaints_) return;
    std::lock_guard lock(viewLock_);
    // Posting only enqueues an event; a view destroyed before it runs drops it with its events.
    if (view_) QMetaObject::invokeMethod(view_, &VNCCAFramebufferView::scheduleRepaint, Qt::QueuedConnection);
}

void VNCFramebufferViewBridge::connectionDidUpdateCursor(VNCConnection&, const std::shared_ptr<const VNCCursor>& cursor) {
    std::lock_guard lock(viewLock_);
    if (!view_) return;
    VNCCAFramebufferView* view = view_;
    QMetaObject::invokeMethod(view_, [view, cursor] { view->showCursor(cursor); }, Qt::QueuedConnection);
}
