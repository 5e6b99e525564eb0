#pragma once

#include "Connection/VNCConnection.h"

// A delegate for the benchmark tools: no credential, and nothing to do with the picture or the
// cursor (the tools read the framebuffer themselves). Override what a tool needs.
class QuietConnectionDelegate : public VNCConnectionDelegate {
public:
    void connectionStateDidChange(VNCConnection&, const VNCConnectionState&) override {}
    void connectionCredentialFor(VNCConnection&, VNCAuthenticationType,
                                 std::function<void(std::shared_ptr<VNCCredential>)> completion) override {
        completion(nullptr);
    }
    void connectionDidCreateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&) override {}
    void connectionDidResizeFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&) override {}
    void connectionDidUpdateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&, uint16_t, uint16_t,
                                        uint16_t, uint16_t) override {}
    void connectionDidUpdateCursor(VNCConnection&, const std::shared_ptr<const VNCCursor>&) override {}
};
