#pragma once

#include <QDialog>
#include <QString>

#include "CredentialRequest.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The sign-in prompt for one credential request: what the server asked for, a user name when it
// wants one, a password when it wants one, and "Sign In" only once a required password is there.
// Opened window-modal; "Sign In" emits submitted() and closes; any other way of closing it (Cancel,
// Escape, the window's close button) emits nothing: the owner takes the cancel path on finished().
class CredentialPromptView final : public QDialog {
    Q_OBJECT
public:
    CredentialPromptView(CredentialRequest request, const QString& connectionName, QWidget* parent = nullptr);

    const CredentialRequest& request() const { return request_; }
    bool wasSubmitted() const { return submitted_; }

    // The user name saved for the connection, once read: it fills the field unless the user has
    // typed there already, and the focus moves on to the password.
    void offerSavedUsername(const QString& username);

    QLineEdit* usernameField() const { return username_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* signInButton() const { return signIn_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* truncationWarning() const { return warningText_; }

signals:
    void submitted(const QString& password, const QString& username);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateRules();
    void submit();
    void focusFirstEmptyField();

    const CredentialRequest request_;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QWidget* warningRow_ = nullptr;
    QLabel* warningText_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* signIn_ = nullptr;
    bool submitted_ = false;
};
