#include "SessionDelegateBridge.h"

#include "Assessment/SecurityTypeCatalogue.h"
#include "Connection/VNCError.h"
#include "MainThread.h"
#include "SessionModel.h"

#include <future>

void SessionDelegateBridge::connectionStateDidChange(VNCConnection& connection, const VNCConnectionState& state) {
    SessionModel::EngineStateChange change;
    change.status = state.status;
    if (state.error) {
        change.hasError = true;
        change.message = describeError(state.error);
        try {
            std::rethrow_exception(state.error);
        } catch (const VNCError& error) {
            change.isAuthentication = error.isAuthenticationError();
            if (error.isAuthentication(VNCAuthenticationError::Kind::clientCouldNotDecideOnSecurityType)) {
                change.refusalExplanation = SecurityTypeCatalogue::explainRefusal(connection.offeredSecurityTypes());
            }
        } catch (...) {
        }
        if (change.message.empty()) change.message = "An unknown error occurred.";
    }
    change.negotiatedMethod = connection.negotiatedSecurityMethod();
    MainThread::post([model = model_, source = connection.weak_from_this(), change] {
        if (model) model->engineStateDidChange(source, change);
    });
}

void SessionDelegateBridge::connectionCredentialFor(VNCConnection& connection, VNCAuthenticationType type,
                                                    std::function<void(std::shared_ptr<VNCCredential>)> completion) {
    if (!model_) return completion(nullptr);
    // Should the application be gone before this runs, the completion is dropped with it; the engine
    // ends its wait when the connection is disconnected.
    MainThread::post([model = model_, source = connection.weak_from_this(), type, completion] {
        if (!model) return completion(nullptr);
        model->engineAsksForCredential(source, type, completion);
    });
}

void SessionDelegateBridge::connectionDidCreateFramebuffer(VNCConnection& connection,
                                                           const std::shared_ptr<VNCFramebuffer>& framebuffer) {
    handOverFramebuffer(connection, framebuffer);
}

void SessionDelegateBridge::connectionDidResizeFramebuffer(VNCConnection& connection,
                                                           const std::shared_ptr<VNCFramebuffer>& framebuffer) {
    handOverFramebuffer(connection, framebuffer);
}

void SessionDelegateBridge::connectionDidAnswerDesktopSizeRequest(VNCConnection& connection, uint16_t status) {
    MainThread::post([model = model_, source = connection.weak_from_this(), status] {
        if (model) model->engineAnswersDesktopSize(source, status);
    });
}

void SessionDelegateBridge::handOverFramebuffer(VNCConnection& connection,
                                                const std::shared_ptr<VNCFramebuffer>& framebuffer) {
    MainThread::post([model = model_, source = connection.weak_from_this(), framebuffer] {
        if (model) model->engineHandsOverFramebuffer(source, framebuffer);
    });
}

SSHTrustDecision SessionDelegateBridge::decideHostKey(const SSHHostKeyChallenge& challenge, int attemptNumber) {
    auto answer = std::make_shared<std::promise<SSHTrustDecision>>();
    auto decision = answer->get_future();
    MainThread::post([model = model_, challenge, attemptNumber, answer] {
        if (!model) return answer->set_value(SSHTrustDecision::refuse);
        model->askAboutHostKey(challenge, attemptNumber, answer);
    });
    try {
        return decision.get();
    } catch (const std::future_error&) {
        return SSHTrustDecision::refuse;  // the question was dropped unanswered with the application
    }
}
