#pragma once

#include "VNCDamageAccumulator.h"

#include "Connection/VNCConnection.h"

#include <memory>
#include <mutex>

class VNCCAFramebufferView;

// The connection's delegate on behalf of a view. The connection holds its delegate weakly and
// calls it on engine threads, while a widget lives on the UI thread and dies there; this object
// stands between them. Framebuffer updates become damage and at most one queued repaint, cursor
// changes a queued cursor update; the other notifications go on to the embedder's delegate.
// After detach() (the view's destruction) nothing reaches the view any more.
class VNCFramebufferViewBridge final : public VNCConnectionDelegate {
public:
    VNCFramebufferViewBridge(VNCCAFramebufferView* view, const VNCFramebuffer* framebuffer,
                             std::weak_ptr<VNCConnectionDelegate> embedderDelegate,
                             std::shared_ptr<VNCDamageAccumulator> damage, bool schedulesRepaints = true);

    std::shared_ptr<VNCConnectionDelegate> embedderDelegate() const { return embedderDelegate_.lock(); }
    void detach();

    void connectionStateDidChange(VNCConnection& connection, const VNCConnectionState& state) override;
    void connectionCredentialFor(VNCConnection& connection, VNCAuthenticationType type,
                                 std::function<void(std::shared_ptr<VNCCredential>)> completion) override;
    void connectionDidCreateFramebuffer(VNCConnection& connection,
                                        const std::shared_ptr<VNCFramebuffer>& framebuffer) override;
    void connectionDidResizeFramebuffer(VNCConnection& connection,
                                        const std::shared_ptr<VNCFramebuffer>& framebuffer) override;
    void connectionDidUpdateFramebuffer(VNCConnection& connection, const std::shared_ptr<VNCFramebuffer>& framebuffer,
                                        uint16_t x, uint16_t y, uint16_t width, uint16_t height) override;
    void connectionDidUpdateCursor(VNCConnection& connection, const std::shared_ptr<const VNCCursor>& cursor) override;
    void connectionDidAnswerDesktopSizeRequest(VNCConnection& connection, uint16_t status) override;

private:
    const VNCFramebuffer* const framebuffer_;  // identity only: updates of another framebuffer are not ours
    const std::weak_ptr<VNCConnectionDelegate> embedderDelegate_;
    const std::shared_ptr<VNCDamageAccumulator> damage_;
    const bool schedulesRepaints_;  // false when a display link paces the repaints
    std::mutex viewLock_;
    VNCCAFramebufferView* view_;  // under viewLock_; events are posted to it, never called directly
};
