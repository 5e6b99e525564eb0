#include "SessionModel.h"

#include "Assessment/SecurityMethodPreference.h"
#include "ConnectionStore.h"
#include "MainThread.h"
#include "Routes/ConnectionAttempt.h"
#include "SessionDelegateBridge.h"
#include "Routes/NetworkFailure.h"
#include "Routes/ReverseConnectionListener.h"
#include "SSH/SSHTunnel.h"
#include "SessionFailure.h"
#include "TLS/VeNCryptPolicy.h"

#include <cerrno>

SessionModel::SessionModel(StoredConnection stored, ConnectionStore* store, QObject* parent)
    : QObject(parent),
      scalesToFit_(stored.scalesToFit),
      remoteResize_(new RemoteResize(
          stored.resizesRemoteScreen,
          [this](uint16_t width, uint16_t height) {
              if (const auto connection = live_.current()) connection->requestDesktopSize(width, height);
          },
          this)),
      connectionName_(stored.name),
      stored_(std::move(stored)),
      store_(store),
      bridge_(std::make_shared<SessionDelegateBridge>(this)) {}

SessionModel::~SessionModel() {
    credentialGate_.answer(nullptr);
    hostKeyGate_.answer(SSHTrustDecision::refuse);
    // A route still resolving would otherwise go on listening or tunnelling for nobody.
    if (attempt_) attempt_->cancel();
    live_.takeAndDisconnect();
}

// ---- Published members

void SessionModel::setPhase(SessionPhase phase) {
    if (phase_ == phase) return;
    phase_ = std::move(phase);
    emit phaseChanged();
}

void SessionModel::setFramebuffer(FramebufferPointer framebuffer) {
    if (framebuffer_ == framebuffer) return;
    framebuffer_ = std::move(framebuffer);
    emit framebufferChanged();
}

void SessionModel::setCredentialRequest(OptionalCredentialRequest request) {
    if (credentialRequest_ == request) return;
    credentialRequest_ = std::move(request);
    emit credentialRequestChanged();
}

void SessionModel::setHostKeyRequest(OptionalHostKeyRequest request) {
    if (hostKeyRequest_ == request) return;
    hostKeyRequest_ = std::move(request);
    emit hostKeyRequestChanged();
}

void SessionModel::setProtection(OptionalSessionProtection protection) {
    if (protection_ == protection) return;
    protection_ = std::move(protection);
    emit protectionChanged();
}

void SessionModel::setShowingProtectionDetail(bool showing) {
    if (isShowingProtectionDetail_ == showing) return;
    isShowingProtectionDetail_ = showing;
    emit isShowingProtectionDetailChanged();
}

void SessionModel::setScalesToFit(bool value) {
    if (scalesToFit_ == value) return;
    scalesToFit_ = value;
    emit scalesToFitChanged();
    if (store_) store_->setScalesToFit(value, stored_.id());
}

void SessionModel::setResizesRemoteScreen(bool value) {
    if (resizesRemoteScreen() == value) return;
    remoteResize_->setEnabled(value);
    emit resizesRemoteScreenChanged();
    if (store_) store_->setResizesRemoteScreen(value, stored_.id());
}

// ---- Runs

void SessionModel::start() {
    if (attempt_) attempt_->cancel();
    attempt_.reset();
    ++attemptNumber_;
    emit attemptNumberChanged();
    setPhase(SessionPhase::resolving());
    if (!store_) return beginAttempt(attemptNumber_, std::nullopt, stored_.expectsUsername);

    // The keyring may keep us waiting, so it is read in the store's background, after any write
    // asked for before; the run goes on when the answer is back.
    const int number = attemptNumber_;
    store_->readSecrets(stored_.id(), this, [this, number](const ConnectionStore::SecretReads& reads) {
        if (number != attemptNumber_ || !phase_.is(SessionPhase::Kind::resolving) || attempt_) return;
        std::optional<std::string> sshPassword;
        if (reads.sshPassword.kind() == CredentialRead::Kind::value) sshPassword = reads.sshPassword.text();
        const bool hasUsername =
            reads.username.kind() == CredentialRead::Kind::value && !reads.username.text().empty()
                ? true
                : stored_.expectsUsername;
        beginAttempt(number, sshPassword, hasUsername);
    });
}

void SessionModel::beginAttempt(int number, std::optional<std::string> sshPassword, bool hasUsername) {
    std::optional<ConnectionAttempt::SSHCredentials> ssh;
    if (stored_.route.routeCase() == ConnectionRoute::Case::sshTunnel) {
        if (!sshPassword || sshPassword->empty()) {
            return setPhase(SessionPhase::failed(failureText(std::make_exception_ptr(SessionFailure::noSSHPassword())),
                                                 true, false));
        }
        std::optional<SSHKnownHostsFile> knownHosts;
        try {
            knownHosts = SSHKnownHostsFile::inDefaultLocation("RemoteFramebufferClient", "known_hosts.json");
        } catch (...) {
            // Without a data folder nothing is pinned: every key is put to the user.
        }
        std::weak_ptr<SessionDelegateBridge> bridge = bridge_;
        ssh = ConnectionAttempt::SSHCredentials{
            *sshPassword, SSHHostKeyPolicy(std::move(knownHosts), [bridge, number](const SSHHostKeyChallenge& challenge) {
                const auto strong = bridge.lock();
                return strong ? strong->decideHostKey(challenge, number) : SSHTrustDecision::refuse;
            })};
    }

    auto attempt = std::make_shared<ConnectionAttempt>(stored_.route, std::move(ssh), handshakeTimeout);
    attempt_ = attempt;
    const QPointer<SessionModel> model(this);
    MainThread::runInBackground([attempt, model, hasUsername] {
        try {
            ResolvedRoute route = attempt->resolve([attempt, model](uint16_t port) {
                MainThread::post([attempt, model, port] {
                    if (model) model->attemptListening(attempt, port);
                });
            });
            MainThread::post([attempt, model, route, hasUsername] {
                if (model) return model->attemptResolved(attempt, route, hasUsername);
                if (const auto* ready = route.ready()) ready->transport->cancelTransport();
            });
        } catch (...) {
            MainThread::post([attempt, model, error = std::current_exception()] {
                if (model) model->attemptFailed(attempt, error);
            });
        }
    });
}

void SessionModel::attemptListening(const std::shared_ptr<ConnectionAttempt>& attempt, uint16_t port) {
    if (attempt == attempt_) setPhase(SessionPhase::listening(port));
}

void SessionModel::attemptFailed(const std::shared_ptr<ConnectionAttempt>& attempt, const std::exception_ptr& error) {
    if (attempt != attempt_) return;
    // The run's host-key question, if still shown, can no longer be answered usefully.
    refuseHostKeyQuestion();
    if (attempt->isCancelled()) return setPhase(SessionPhase::ended());
    setPhase(SessionPhase::failed(failureText(error), false, false));
}

void SessionModel::attemptResolved(const std::shared_ptr<ConnectionAttempt>& attempt, ResolvedRoute route,
                                   bool hasUsername) {
    if (attempt != attempt_ || attempt->isCancelled()) {
        if (const auto* ready = route.ready()) ready->transport->cancelTransport();
        return;
    }
    connectWith(std::move(route), hasUsername);
}

void SessionModel::connectWith(ResolvedRoute route, bool hasUsername) {
    VNCConnectionSettings settings;
    settings.isDebugLoggingEnabled = false;
    settings.hostname = route.host();
    settings.port = route.port();
    settings.isShared = true;
    settings.isScalingEnabled = true;
    settings.useDisplayLink = false;
    settings.inputMode = VNCInputMode::standard;
    settings.isClipboardRedirectionEnabled = stored_.sharesClipboard;
    // UTF-8 text with servers that offer it; Latin-1 cut text with the others.
    settings.isExtendedClipboardEnabled = true;
    // Updates without a request each, and keys by their position for servers that map keys
    // themselves; both only with servers that offer them.
    settings.isContinuousUpdatesEnabled = true;
    settings.isExtendedKeyEventEnabled = true;
    settings.colorDepth = VNCColorDepth::depth24;
    settings.frameEncodings = {VNCFrameEncodingType::zrle,    VNCFrameEncodingType::tight,
                               VNCFrameEncodingType::zlib,    VNCFrameEncodingType::hextile,
                               VNCFrameEncodingType::copyRect, VNCFrameEncodingType::raw};

    auto connection = VNCConnection::create(settings);
    connection->setDelegate(bridge_);
    adopt(*connection, route, handshakeTimeout);
    connection->setSecurityTypeChooser([hasUsername](const std::vector<VNCSecurityMethod>& offered) {
        return SecurityMethodPreference::choose(offered, hasUsername);
    });
    connection->setTLSUpgradeProvider(VeNCryptPolicy::upgrade(false));
    if (auto previous = live_.put(connection)) previous->disconnect();
    setPhase(SessionPhase::connecting());
    connection->connect();
}

void SessionModel::endRun() {
    remoteResize_->reset();
    if (dismissCredentialRequest()) userCancelled_ = true;
    if (attempt_) attempt_->cancel();
    attempt_.reset();
    refuseHostKeyQuestion();
    live_.takeAndDisconnect();
}

void SessionModel::disconnect() {
    endRun();
    if (!phase_.is(SessionPhase::Kind::failed)) setPhase(SessionPhase::ended());
}

void SessionModel::retry(bool prompting) {
    endRun();
    setFramebuffer(nullptr);
    setProtection(std::nullopt);
    setShowingProtectionDetail(false);
    hasBeenConnected_ = false;
    userCancelled_ = false;
    mustPrompt_ = prompting;
    start();
}

// ---- Engine events

bool SessionModel::isLive(const std::weak_ptr<VNCConnection>& connection) const {
    const auto strong = connection.lock();
    return strong && live_.holds(strong.get());
}

void SessionModel::engineStateDidChange(const std::weak_ptr<VNCConnection>& connection,
                                        const EngineStateChange& change) {
    if (!isLive(connection)) return;
    switch (change.status) {
    case VNCConnectionStatus::disconnecting: break;
    case VNCConnectionStatus::connecting: setPhase(SessionPhase::connecting()); break;
    case VNCConnectionStatus::connected:
        hasBeenConnected_ = true;
        setProtection(SessionProtection(change.negotiatedMethod,
                                        stored_.route.routeCase() == ConnectionRoute::Case::sshTunnel));
        setPhase(SessionPhase::connected());
        if (pendingPassword_ && store_ && store_->secretsMayBeWritten(stored_.id())) {
            store_->writePassword(pendingPassword_, stored_.id());
            store_->writeUsername(pendingUsername_, stored_.id());
        }
        pendingPassword_.reset();
        pendingUsername_.reset();
        mustPrompt_ = false;
        break;
    case VNCConnectionStatus::disconnected:
        dismissCredentialRequest();
        if (userCancelled_) {
            setPhase(SessionPhase::ended());
        } else if (change.hasError) {
            const bool explained = change.refusalExplanation.has_value();
            setPhase(SessionPhase::failed(explained ? *change.refusalExplanation : change.message,
                                          !explained && change.isAuthentication && !hasBeenConnected_,
                                          hasBeenConnected_));
        } else if (!phase_.is(SessionPhase::Kind::failed)) {
            setPhase(SessionPhase::ended());
        }
        break;
    }
}

void SessionModel::engineAsksForCredential(const std::weak_ptr<VNCConnection>& connection, VNCAuthenticationType type,
                                           const std::function<void(std::shared_ptr<VNCCredential>)>& completion) {
    if (!isLive(connection)) return completion(nullptr);
    credentialGate_.arm(completion, nullptr);
    const uint64_t ask = ++credentialAsks_;
    auto request = CredentialRequest::forType(type);
    if (mustPrompt_ || !store_) return setCredentialRequest(request);

    store_->readSecrets(stored_.id(), this, [this, ask, request](const ConnectionStore::SecretReads& reads) {
        if (ask != credentialAsks_ || !credentialGate_.isArmed()) return;
        if (reads.password.kind() != CredentialRead::Kind::value) return setCredentialRequest(request);
        std::shared_ptr<VNCCredential> credential;
        if (request.needsUsername) {
            credential = std::make_shared<VNCUsernamePasswordCredential>(reads.username.text(), reads.password.text());
        } else {
            credential = std::make_shared<VNCPasswordCredential>(reads.password.text());
        }
        credentialGate_.answer(credential);
        setCredentialRequest(std::nullopt);
    });
}

void SessionModel::engineHandsOverFramebuffer(const std::weak_ptr<VNCConnection>& connection,
                                              const FramebufferPointer& framebuffer) {
    if (!isLive(connection)) return;
    // Both change before either is announced: a view rebuilt on the new generation must find the
    // new framebuffer, or it keeps showing the old one.
    const bool replaced = framebuffer_ && framebuffer_ != framebuffer;
    const bool first = !framebuffer_;
    if (replaced) ++framebufferGeneration_;
    setFramebuffer(framebuffer);
    if (replaced) emit framebufferGenerationChanged();
    if (first) remoteResize_->connectionChanged();
}

void SessionModel::engineAnswersDesktopSize(const std::weak_ptr<VNCConnection>& connection, uint16_t status) {
    if (isLive(connection)) remoteResize_->answer(status);
}

// ---- Sign-in

void SessionModel::submit(const std::string& password, const std::string& username) {
    if (!credentialRequest_) return;
    std::shared_ptr<VNCCredential> credential;
    if (credentialRequest_->needsUsername) {
        credential = std::make_shared<VNCUsernamePasswordCredential>(username, password);
        pendingUsername_ = username;
    } else {
        credential = std::make_shared<VNCPasswordCredential>(password);
        pendingUsername_.reset();
    }
    pendingPassword_ = password;
    credentialGate_.answer(credential);
    setCredentialRequest(std::nullopt);
}

bool SessionModel::dismissCredentialRequest() {
    const bool wasWaiting = credentialGate_.answer(nullptr);
    setCredentialRequest(std::nullopt);
    return wasWaiting;
}

void SessionModel::cancelSignIn() {
    if (dismissCredentialRequest()) userCancelled_ = true;
}

// ---- Host keys

SSHTrustDecision SessionModel::decideHostKey(const SSHHostKeyChallenge& challenge) {
    return bridge_->decideHostKey(challenge, 0);
}

void SessionModel::askAboutHostKey(const SSHHostKeyChallenge& challenge, int number,
                                   const std::shared_ptr<std::promise<SSHTrustDecision>>& answer) {
    if (number != 0 && (number != attemptNumber_ || !attempt_)) return answer->set_value(SSHTrustDecision::refuse);
    hostKeyGate_.arm([answer](SSHTrustDecision decision) { answer->set_value(decision); }, SSHTrustDecision::refuse);
    setHostKeyRequest(HostKeyRequest::from(challenge));
}

void SessionModel::answerHostKey(SSHTrustDecision decision) {
    setHostKeyRequest(std::nullopt);
    hostKeyGate_.answer(decision);
}

void SessionModel::refuseHostKeyQuestion() { answerHostKey(SSHTrustDecision::refuse); }

// ---- Failure texts

namespace {

const VNCConnectionError* handshakeClosure(const VNCConnectionError* error) {
    return error && error->kind == VNCConnectionError::Kind::closedDuringHandshake ? error : nullptr;
}

std::optional<std::string> handshakeClosureText(const VNCConnectionError& error) {
    if (error.handshakingPhase == "Receive Server Init") {
        return "The server accepted the password and then closed the connection without describing its screen.\n\n"
               "Authentication succeeded, so this is not a password problem. A server that gets this far and stops "
               "usually has no desktop to capture — on Windows, a VNC server running inside a Remote Desktop session "
               "that is currently disconnected is the common cause. The server’s own log will say.";
    }
    if (error.handshakingPhase == "Receive Number of Security Types") {
        return "The server closed the connection before offering a way to sign in. Nothing was sent to it beyond the "
               "protocol version, so this is the server refusing the connection rather than rejecting a credential — "
               "an address allow-list is the usual reason.";
    }
    return std::nullopt;
}

}  // namespace

std::string SessionModel::failureText(const std::exception_ptr& error) {
    using Listener = ReverseConnectionListener::Failure;
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionAttempt::Failure& failure) {
        if (failure.kind() == ConnectionAttempt::Failure::Kind::sshCredentialsMissing) {
            return "This connection is set up to use an SSH tunnel, but no SSH password was supplied.";
        }
        return "Cancelled.";
    } catch (const SessionFailure&) {
        return "No SSH password is saved for this connection. Edit it and add one.";
    } catch (const SSHTunnel::Failure& failure) {
        return failure.what();
    } catch (const VNCConnectionError& failure) {
        if (handshakeClosure(&failure)) {
            if (auto text = handshakeClosureText(failure)) return *text;
        }
    } catch (const VNCError& failure) {
        if (const auto* closure = handshakeClosure(failure.connectionError())) {
            if (auto text = handshakeClosureText(*closure)) return *text;
        }
    } catch (const Listener& failure) {
        if (failure.kind() == Listener::Kind::cannotBind) {
            // Linux refuses ports below 1024 to an unprivileged program with EACCES (EPERM elsewhere);
            // the listener's text says so in this system's terms.
            if (failure.errorNumber() == EPERM || failure.errorNumber() == EACCES) return failure.what();
            return "Could not listen on port " + std::to_string(failure.port()) + " (error " +
                   std::to_string(failure.errorNumber()) + ").";
        }
        return failure.what();  // the case name with its values
    } catch (...) {
    }
    if (auto explained = NetworkFailure::explain(error)) return *explained;
    try {
        std::rethrow_exception(error);
    } catch (const SSHKnownHostsFile::Failure& failure) {
        return failure.localizedDescription();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}
