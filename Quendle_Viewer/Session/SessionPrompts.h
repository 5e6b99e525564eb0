#pragma once

#include <QObject>
#include <QPointer>

class CredentialPromptView;
class HostKeyPromptView;
class ProtectionDetailView;
class QWidget;
class SessionModel;

// Opens and closes the session's prompts as the model publishes them: the sign-in prompt while a
// credential request is present, the host-key question while a host-key request is, the protection
// explanation while the model says so. Each opens window-modal over `parent` with open(), never a
// nested event loop. Closing a prompt by any means takes the model's cancel path once: a sign-in
// cancelled, a key refused; after a button has answered, closing changes nothing more.
class SessionPrompts final : public QObject {
    Q_OBJECT
public:
    SessionPrompts(SessionModel* session, QWidget* parent);
    ~SessionPrompts() override;

    CredentialPromptView* credentialPrompt() const;
    HostKeyPromptView* hostKeyPrompt() const;
    ProtectionDetailView* protectionDetail() const;

private:
    void followCredentialRequest();
    void followHostKeyRequest();
    void followProtectionDetail();

    SessionModel* const session_;
    QWidget* const parent_;
    QPointer<CredentialPromptView> credential_;
    QPointer<HostKeyPromptView> hostKey_;
    QPointer<ProtectionDetailView> protection_;
};
