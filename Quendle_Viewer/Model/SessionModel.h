#pragma once

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include "Assessment/SessionProtection.h"
#include "Connection/VNCConnection.h"
#include "Connections/StoredConnection.h"
#include "ConnectionBox.h"
#include "ConnectionStore.h"
#include "CredentialRequest.h"
#include "HostKeyRequest.h"
#include "RemoteResize.h"
#include "Routes/CallOnce.h"
#include "Routes/ResolvedRoute.h"
#include "SSH/SSHHostKeyPolicy.h"
#include "SessionPhase.h"

class ConnectionAttempt;
class SessionDelegateBridge;

using OptionalSessionProtection = std::optional<SessionProtection>;
using FramebufferPointer = std::shared_ptr<VNCFramebuffer>;
Q_DECLARE_METATYPE(OptionalSessionProtection)
Q_DECLARE_METATYPE(FramebufferPointer)

// Runs one saved connection for its session window: resolves the route, drives the engine
// connection, answers the engine's credential requests from the keyring or the user, puts the SSH
// tunnel's host-key questions to the user, and publishes everything the window shows. A password the
// user typed is written to the keyring once it has worked, and only for a connection in the saved file.
//
// Threads: created, used and destroyed on the Qt main thread only. Blocking work (keyring reads,
// resolving the route) runs on background threads; engine and tunnel callbacks come in through the
// delegate bridge. Whatever a run that is no longer current reports changes nothing.
// The store must outlive the model.
class SessionModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(SessionPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(FramebufferPointer framebuffer READ framebuffer NOTIFY framebufferChanged)
    Q_PROPERTY(OptionalCredentialRequest credentialRequest READ credentialRequest NOTIFY credentialRequestChanged)
    Q_PROPERTY(OptionalHostKeyRequest hostKeyRequest READ hostKeyRequest NOTIFY hostKeyRequestChanged)
    Q_PROPERTY(OptionalSessionProtection protection READ protection NOTIFY protectionChanged)
    Q_PROPERTY(bool isShowingProtectionDetail READ isShowingProtectionDetail WRITE setShowingProtectionDetail NOTIFY
                   isShowingProtectionDetailChanged)
    Q_PROPERTY(int framebufferGeneration READ framebufferGeneration NOTIFY framebufferGenerationChanged)
    Q_PROPERTY(int attemptNumber READ attemptNumber NOTIFY attemptNumberChanged)
    Q_PROPERTY(bool scalesToFit READ scalesToFit WRITE setScalesToFit NOTIFY scalesToFitChanged)
    Q_PROPERTY(bool resizesRemoteScreen READ resizesRemoteScreen WRITE setResizesRemoteScreen NOTIFY
                   resizesRemoteScreenChanged)

public:
    // How long the engine may wait for the server's first bytes.
    static constexpr double handshakeTimeout = 20.0;

    SessionModel(StoredConnection stored, ConnectionStore* store, QObject* parent = nullptr);
    ~SessionModel() override;

    const SessionPhase& phase() const { return phase_; }
    const FramebufferPointer& framebuffer() const { return framebuffer_; }
    const OptionalCredentialRequest& credentialRequest() const { return credentialRequest_; }
    const OptionalHostKeyRequest& hostKeyRequest() const { return hostKeyRequest_; }
    const OptionalSessionProtection& protection() const { return protection_; }
    bool isShowingProtectionDetail() const { return isShowingProtectionDetail_; }
    void setShowingProtectionDetail(bool showing);
    int framebufferGeneration() const { return framebufferGeneration_; }
    int attemptNumber() const { return attemptNumber_; }
    bool scalesToFit() const { return scalesToFit_; }
    // Saves the choice with the connection when it changed.
    void setScalesToFit(bool value);
    bool resizesRemoteScreen() const { return remoteResize_->isEnabled(); }
    // Saves the choice with the connection when it changed.
    void setResizesRemoteScreen(bool value);
    // Asks the server for the window's size and tells of its refusals.
    RemoteResize* remoteResize() const { return remoteResize_; }

    const std::string& connectionName() const { return connectionName_; }
    const StoredConnection& stored() const { return stored_; }
    ConnectionStore* store() const { return store_; }
    // The live engine connection; the remote-screen view reads it.
    ConnectionBox& live() { return live_; }
    const std::shared_ptr<SessionDelegateBridge>& bridge() const { return bridge_; }

    // Begins a run; the window calls it when it appears and the phase is idle.
    void start();
    // Ends whatever remains of the run and starts a new one; with `prompting` the next credential
    // request asks the user even when the keyring has a password.
    void retry(bool prompting);
    // The user ends the session.
    void disconnect();
    // The user signed in from the prompt (only while a credential request is shown).
    void submit(const std::string& password, const std::string& username);
    // The user dismissed the sign-in prompt.
    void cancelSignIn();
    // The user's answer to the host-key question; dismissing the question answers refuse.
    void answerHostKey(SSHTrustDecision decision);
    // Puts a host-key question to the user and waits for the answer: the `decide` of the tunnel's
    // host-key policy. Blocks; call it from any thread but the main one.
    SSHTrustDecision decideHostKey(const SSHHostKeyChallenge& challenge);

    // The message shown for an error of a failed attempt.
    static std::string failureText(const std::exception_ptr& error);

signals:
    void phaseChanged();
    void framebufferChanged();
    void credentialRequestChanged();
    void hostKeyRequestChanged();
    void protectionChanged();
    void isShowingProtectionDetailChanged();
    void framebufferGenerationChanged();
    void attemptNumberChanged();
    void scalesToFitChanged();
    void resizesRemoteScreenChanged();

private:
    friend class SessionDelegateBridge;

    // What the bridge captured of a state change on the engine's thread.
    struct EngineStateChange {
        VNCConnectionStatus status = VNCConnectionStatus::disconnected;
        bool hasError = false;
        std::string message;
        bool isAuthentication = false;
        std::optional<std::string> refusalExplanation;
        std::optional<VNCSecurityMethod> negotiatedMethod;
    };

    void beginAttempt(int attemptNumber, std::optional<std::string> sshPassword, bool hasUsername);
    void attemptListening(const std::shared_ptr<ConnectionAttempt>& attempt, uint16_t port);
    void attemptResolved(const std::shared_ptr<ConnectionAttempt>& attempt, ResolvedRoute route, bool hasUsername);
    void attemptFailed(const std::shared_ptr<ConnectionAttempt>& attempt, const std::exception_ptr& error);
    void connectWith(ResolvedRoute route, bool hasUsername);
    void endRun();

    void engineStateDidChange(const std::weak_ptr<VNCConnection>& connection, const EngineStateChange& change);
    void engineAsksForCredential(const std::weak_ptr<VNCConnection>& connection, VNCAuthenticationType type,
                                 const std::function<void(std::shared_ptr<VNCCredential>)>& completion);
    void engineHandsOverFramebuffer(const std::weak_ptr<VNCConnection>& connection, const FramebufferPointer& framebuffer);
    void engineAnswersDesktopSize(const std::weak_ptr<VNCConnection>& connection, uint16_t status);
    void askAboutHostKey(const SSHHostKeyChallenge& challenge, int attemptNumber,
                         const std::shared_ptr<std::promise<SSHTrustDecision>>& answer);
    bool isLive(const std::weak_ptr<VNCConnection>& connection) const;

    // Answers a waiting credential request with nothing; true when one was waiting.
    bool dismissCredentialRequest();
    void refuseHostKeyQuestion();
    void setPhase(SessionPhase phase);
    void setFramebuffer(FramebufferPointer framebuffer);
    void setCredentialRequest(OptionalCredentialRequest request);
    void setHostKeyRequest(OptionalHostKeyRequest request);
    void setProtection(OptionalSessionProtection protection);

    SessionPhase phase_;
    FramebufferPointer framebuffer_;
    OptionalCredentialRequest credentialRequest_;
    OptionalHostKeyRequest hostKeyRequest_;
    OptionalSessionProtection protection_;
    bool isShowingProtectionDetail_ = false;
    int framebufferGeneration_ = 0;
    int attemptNumber_ = 0;
    bool scalesToFit_;
    RemoteResize* const remoteResize_;

    const std::string connectionName_;
    const StoredConnection stored_;
    const QPointer<ConnectionStore> store_;
    std::shared_ptr<ConnectionAttempt> attempt_;  // the current run's; its background task holds it too
    ConnectionBox live_;
    const std::shared_ptr<SessionDelegateBridge> bridge_;
    CallOnce<std::shared_ptr<VNCCredential>> credentialGate_;
    CallOnce<SSHTrustDecision> hostKeyGate_;
    uint64_t credentialAsks_ = 0;  // tells a keyring answer which request it was read for

    bool hasBeenConnected_ = false;
    bool userCancelled_ = false;
    bool mustPrompt_ = false;
    std::optional<std::string> pendingPassword_;
    std::optional<std::string> pendingUsername_;
};
