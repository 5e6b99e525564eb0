#include "CredentialPromptView.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Credentials/VNCPassword.h"
#include "SessionFonts.h"
#include "SessionIcons.h"

CredentialPromptView::CredentialPromptView(CredentialRequest request, const QString& connectionName, QWidget* parent)
    : QDialog(parent), request_(std::move(request)) {
    setWindowTitle(QStringLiteral("Sign In"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(SessionFonts::points(this, 360));

    auto* headline = new QLabel(QStringLiteral("Sign in to %1").arg(connectionName));
    headline->setTextFormat(Qt::PlainText);
    headline->setFont(SessionFonts::headline(font()));
    headline->setWordWrap(true);
    auto* explanation = new QLabel(QStringLiteral("The server asked for %1 authentication.")
                                       .arg(QString::fromStdString(request_.serverAsksFor)));
    explanation->setTextFormat(Qt::PlainText);
    explanation->setFont(SessionFonts::callout(font()));
    explanation->setForegroundRole(QPalette::PlaceholderText);
    explanation->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    const int padding = SessionFonts::points(this, 20);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(SessionFonts::points(this, 16));
    layout->addWidget(headline);
    layout->addWidget(explanation);

    if (request_.needsUsername) {
        username_ = new QLineEdit;
        username_->setPlaceholderText(QStringLiteral("User name"));
        username_->setAccessibleName(QStringLiteral("User name"));
        layout->addWidget(username_);
        connect(username_, &QLineEdit::textChanged, this, &CredentialPromptView::updateRules);
    }
    if (request_.needsPassword) {
        password_ = new QLineEdit;
        password_->setEchoMode(QLineEdit::Password);
        password_->setPlaceholderText(QStringLiteral("Password"));
        password_->setAccessibleName(QStringLiteral("Password"));
        layout->addWidget(password_);
        connect(password_, &QLineEdit::textChanged, this, &CredentialPromptView::updateRules);
    }

    warningRow_ = new QWidget;
    auto* warningLayout = new QHBoxLayout(warningRow_);
    warningLayout->setContentsMargins(0, 0, 0, 0);
    auto* warningIcon = new QLabel;
    const int iconSide = QFontMetrics(SessionFonts::caption(font())).height();
    warningIcon->setPixmap(SessionIcons::icon(SessionPresentation::Symbol::warning, SessionIcons::warning(palette()))
                               .pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));
    warningText_ = new QLabel;
    warningText_->setTextFormat(Qt::PlainText);
    warningText_->setFont(SessionFonts::caption(font()));
    warningText_->setWordWrap(true);
    warningLayout->addWidget(warningIcon, 0, Qt::AlignTop);
    warningLayout->addWidget(warningText_, 1);
    warningRow_->hide();
    layout->addWidget(warningRow_);

    auto* buttons = new QDialogButtonBox;
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    signIn_ = buttons->addButton(QStringLiteral("Sign In"), QDialogButtonBox::AcceptRole);
    cancel_->setAccessibleName(QStringLiteral("Cancel"));
    signIn_->setAccessibleName(QStringLiteral("Sign In"));
    cancel_->setAutoDefault(false);
    signIn_->setDefault(true);
    layout->addWidget(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(signIn_, &QPushButton::clicked, this, &CredentialPromptView::submit);
    updateRules();
}

void CredentialPromptView::offerSavedUsername(const QString& username) {
    if (!username_ || !username_->text().isEmpty() || username_->isModified()) return;
    username_->setText(username);
    if (username_->hasFocus()) focusFirstEmptyField();
}

void CredentialPromptView::updateRules() {
    const bool passwordMissing = request_.needsPassword && password_->text().isEmpty();
    signIn_->setEnabled(!passwordMissing);
    std::optional<std::string> warning;
    if (request_.isVNCAuthentication && password_)
        warning = VNCPassword(password_->text().toStdString()).truncationWarning();
    warningText_->setText(warning ? QString::fromStdString(*warning) : QString());
    warningRow_->setVisible(warning.has_value());
}

void CredentialPromptView::submit() {
    // Return reaches here only through the enabled default button; the check keeps the rule whole.
    if (submitted_ || (request_.needsPassword && password_->text().isEmpty())) return;
    submitted_ = true;
    emit submitted(password_ ? password_->text() : QString(), username_ ? username_->text() : QString());
    accept();
}

void CredentialPromptView::focusFirstEmptyField() {
    for (QLineEdit* field : {username_, password_}) {
        if (field && field->text().isEmpty()) return field->setFocus();
    }
    if (password_) return password_->setFocus();
    if (username_) return username_->setFocus();
    signIn_->setFocus();
}

void CredentialPromptView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusFirstEmptyField();
}
