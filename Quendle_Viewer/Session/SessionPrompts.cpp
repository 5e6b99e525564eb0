#include "SessionPrompts.h"

#include <QWidget>

#include "ConnectionStore.h"
#include "CredentialPromptView.h"
#include "HostKeyPromptView.h"
#include "ProtectionDetailView.h"
#include "SessionModel.h"

SessionPrompts::SessionPrompts(SessionModel* session, QWidget* parent)
    : QObject(parent), session_(session), parent_(parent) {
    connect(session_, &SessionModel::credentialRequestChanged, this, &SessionPrompts::followCredentialRequest);
    connect(session_, &SessionModel::hostKeyRequestChanged, this, &SessionPrompts::followHostKeyRequest);
    connect(session_, &SessionModel::isShowingProtectionDetailChanged, this, &SessionPrompts::followProtectionDetail);
}

CredentialPromptView* SessionPrompts::credentialPrompt() const { return credential_; }
HostKeyPromptView* SessionPrompts::hostKeyPrompt() const { return hostKey_; }
ProtectionDetailView* SessionPrompts::protectionDetail() const { return protection_; }

SessionPrompts::~SessionPrompts() {
    // The window is going; its prompts go without answering (the model answers for itself).
    for (QDialog* dialog : {static_cast<QDialog*>(credential_.data()), static_cast<QDialog*>(hostKey_.data()),
                            static_cast<QDialog*>(protection_.data())}) {
        if (!dialog) continue;
        dialog->disconnect(this);
        delete dialog;
    }
}

void SessionPrompts::followCredentialRequest() {
    const auto& request = session_->credentialRequest();
    if (credential_ && (!request || request->id != credential_->request().id)) {
        credential_->close();  // answered or withdrawn: closing it takes no path of its own
        credential_ = nullptr;
    }
    if (!request || credential_) return;

    auto* prompt = new CredentialPromptView(*request, QString::fromStdString(session_->connectionName()), parent_);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    credential_ = prompt;
    connect(prompt, &CredentialPromptView::submitted, session_, [this](const QString& password, const QString& username) {
        session_->submit(password.toStdString(), username.toStdString());
    });
    connect(prompt, &QDialog::finished, this, [this, prompt, id = request->id] {
        // Closed without "Sign In" while its request is still the model's: the cancel path.
        if (!prompt->wasSubmitted() && session_->credentialRequest() && session_->credentialRequest()->id == id)
            session_->cancelSignIn();
        if (credential_ == prompt) credential_ = nullptr;
    });
    if (request->needsUsername && session_->store()) {
        // The keyring may keep us waiting: the saved name fills the field when it arrives.
        QPointer<CredentialPromptView> target(prompt);
        session_->store()->readSecrets(session_->stored().id(), prompt, [target](const ConnectionStore::SecretReads& reads) {
            if (target && reads.username.kind() == CredentialRead::Kind::value)
                target->offerSavedUsername(QString::fromStdString(reads.username.text()));
        });
    }
    prompt->open();
}

void SessionPrompts::followHostKeyRequest() {
    const auto& request = session_->hostKeyRequest();
    if (hostKey_ && (!request || request->id != hostKey_->request().id)) {
        hostKey_->close();
        hostKey_ = nullptr;
    }
    if (!request || hostKey_) return;

    auto* prompt = new HostKeyPromptView(*request, parent_);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    hostKey_ = prompt;
    connect(prompt, &HostKeyPromptView::answered, session_,
            [this](SSHTrustDecision decision) { session_->answerHostKey(decision); });
    connect(prompt, &QDialog::finished, this, [this, prompt, id = request->id] {
        // Closed without a choice while its question is still the model's: refuse.
        if (!prompt->wasAnswered() && session_->hostKeyRequest() && session_->hostKeyRequest()->id == id)
            session_->answerHostKey(SSHTrustDecision::refuse);
        if (hostKey_ == prompt) hostKey_ = nullptr;
    });
    prompt->open();
}

void SessionPrompts::followProtectionDetail() {
    if (!session_->isShowingProtectionDetail()) {
        if (protection_) protection_->close();
        return;
    }
    if (protection_ || !session_->protection()) return;
    auto* detail = new ProtectionDetailView(*session_->protection(), parent_);
    detail->setAttribute(Qt::WA_DeleteOnClose);
    protection_ = detail;
    connect(detail, &QDialog::finished, this, [this, detail] {
        if (protection_ == detail) protection_ = nullptr;
        session_->setShowingProtectionDetail(false);
    });
    detail->open();
}
