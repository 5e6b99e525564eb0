#pragma once

#include <memory>

#include <QPointer>

#include "Connection/VNCConnection.h"
#include "SSH/SSHHostKeyPolicy.h"

class SessionModel;

// The engine's delegate for one session model, and the way an SSH tunnel asks it about a host key.
// Every call arrives on an engine or tunnel thread; it captures what it needs there and hands the
// rest to the model on the main thread. It holds the model weakly: once the model is gone, a
// credential request is answered with no credential and a host-key question with refuse.
class SessionDelegateBridge final : public VNCConnectionDelegate {
public:
    explicit SessionDelegateBridge(SessionModel* model) : model_(model) {}

    void connectionStateDidChange(VNCConnection& connection, const VNCConnectionState& state) override;
    void connectionCredentialFor(VNCConnection& connection, VNCAuthenticationType type,
                                 std::function<void(std::shared_ptr<VNCCredential>)> completion) override;
    void connectionDidCreateFramebuffer(VNCConnection& connection,
                                        const std::shared_ptr<VNCFramebuffer>& framebuffer) override;
    void connectionDidResizeFramebuffer(VNCConnection& connection,
                                        const std::shared_ptr<VNCFramebuffer>& framebuffer) override;
    // The engine's view draws updates and the cursor itself.
    void connectionDidUpdateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&, uint16_t, uint16_t,
                                        uint16_t, uint16_t) override {}
    void connectionDidUpdateCursor(VNCConnection&, const std::shared_ptr<const VNCCursor>&) override {}
    void connectionDidAnswerDesktopSizeRequest(VNCConnection& connection, uint16_t status) override;

    // Asks the user through the model and waits for the answer; never call it on the main thread.
    // `attemptNumber` is the run the question belongs to (0: whichever run is current); a question
    // of a run that is no longer current is refused without asking.
    SSHTrustDecision decideHostKey(const SSHHostKeyChallenge& challenge, int attemptNumber);

private:
    void handOverFramebuffer(VNCConnection& connection, const std::shared_ptr<VNCFramebuffer>& framebuffer);

    // Set once on the main thread and only copied afterwards; read on the main thread only.
    const QPointer<SessionModel> model_;
};
