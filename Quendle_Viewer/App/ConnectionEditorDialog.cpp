#include "ConnectionEditorDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ThemeIcons.h"

namespace {

using Kind = ConnectionEditorModel::Kind;

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

// A warning icon beside a wrapped text.
QWidget* warningRow(QLabel* text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    const int size = text->fontMetrics().height();
    icon->setPixmap(ThemeIcons::warning().pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon, 0, Qt::AlignTop);
    text->setParent(row);
    layout->addWidget(text, 1);
    return row;
}

void setTextIfDifferent(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

ConnectionEditorDialog::ConnectionEditorDialog(const StoredConnection& connection, ConnectionStore* store,
                                               QWidget* parent)
    : QDialog(parent),
      store_(store),
      model_(new ConnectionEditorModel(connection, store && store->connection(connection.id()) != nullptr, this)) {
    setWindowTitle(model_->title());
    setWindowModality(Qt::WindowModal);
    auto* outer = new QVBoxLayout(this);
    form_ = new QFormLayout();
    form_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    outer->addLayout(form_);

    name_ = addLineEdit(QStringLiteral("Name"), QStringLiteral("Required"));
    form_->addRow(QStringLiteral("&Name"), name_);
    connect(name_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setName);

    kind_ = new QComboBox(this);
    kind_->setAccessibleName(QStringLiteral("Connect by"));
    for (int i = 0; i < ConnectionEditorModel::kindCount; ++i)
        kind_->addItem(ConnectionEditorModel::kindName(static_cast<Kind>(i)));
    form_->addRow(QStringLiteral("Connect &by"), kind_);
    connect(kind_, &QComboBox::activated, model_, [this](int index) { model_->setKind(static_cast<Kind>(index)); });
    kindHelp_ = secondaryLabel({}, this);
    form_->addRow(QString(), kindHelp_);

    // Address fields; which rows show follows the kind.
    sshHost_ = addLineEdit(QStringLiteral("SSH host"), QStringLiteral("name or IP address"));
    sshPort_ = addPortEdit(QStringLiteral("SSH port"));
    sshServer_ = pair(sshHost_, sshPort_);
    form_->addRow(QStringLiteral("SSH server"), sshServer_);
    sshUsername_ = addLineEdit(QStringLiteral("SSH user name"), QStringLiteral("Required"));
    form_->addRow(QStringLiteral("SSH user name"), sshUsername_);
    sshPassword_ = addLineEdit(QStringLiteral("SSH password"));
    sshPassword_->setEchoMode(QLineEdit::Password);
    form_->addRow(QStringLiteral("SSH password"), sshPassword_);

    repeaterHost_ = addLineEdit(QStringLiteral("Repeater host"), QStringLiteral("name or IP address"));
    repeaterPort_ = addPortEdit(QStringLiteral("Repeater port"));
    repeater_ = pair(repeaterHost_, repeaterPort_);
    form_->addRow(QStringLiteral("Repeater"), repeater_);
    identifier_ = addLineEdit(QStringLiteral("ID"), QStringLiteral("Required"));
    form_->addRow(QStringLiteral("ID"), identifier_);

    host_ = addLineEdit(QStringLiteral("Host"), QStringLiteral("name or IP address"));
    port_ = addPortEdit(QStringLiteral("Port"));
    server_ = pair(host_, port_);
    serverLabel_ = new QLabel(QStringLiteral("&Server"), this);
    serverLabel_->setBuddy(host_);
    form_->addRow(serverLabel_, server_);

    listenPort_ = addPortEdit(QStringLiteral("Listen on port"));
    form_->addRow(QStringLiteral("Listen on port"), listenPort_);

    connect(host_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setHost);
    connect(port_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setPortText);
    connect(sshHost_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setSSHHost);
    connect(sshPort_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setSSHPortText);
    connect(sshUsername_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setSSHUsername);
    connect(sshPassword_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setSSHPassword);
    connect(repeaterHost_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setRepeaterHost);
    connect(repeaterPort_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setRepeaterPortText);
    connect(identifier_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setIdentifier);
    connect(listenPort_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setListenPortText);

    // Signing in.
    form_->addRow(separator(this));
    signInWith_ = new QComboBox(this);
    signInWith_->setAccessibleName(QStringLiteral("Sign in with"));
    signInWith_->addItems({QStringLiteral("Password"), QStringLiteral("Windows account")});
    form_->addRow(QStringLiteral("Sign &in with"), signInWith_);
    connect(signInWith_, &QComboBox::activated, model_, [this](int index) { model_->setExpectsUsername(index == 1); });
    username_ = addLineEdit(QStringLiteral("User name"));
    form_->addRow(QStringLiteral("User name"), username_);
    connect(username_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setUsername);
    password_ = addLineEdit(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    passwordLabel_ = new QLabel(this);
    passwordLabel_->setBuddy(password_);
    form_->addRow(passwordLabel_, password_);
    connect(password_, &QLineEdit::textEdited, model_, &ConnectionEditorModel::setPassword);
    truncationText_ = secondaryLabel({}, this);
    truncation_ = warningRow(truncationText_, this);
    form_->addRow(QString(), truncation_);
    auto* unreadableText = secondaryLabel(ConnectionEditorModel::unreadableNote(), this);
    unreadableNote_ = warningRow(unreadableText, this);
    form_->addRow(QString(), unreadableNote_);

    signInHelpButton_ = new QPushButton(ThemeIcons::named(QStringLiteral("help-about")),
                                        QStringLiteral("About signing in"), this);
    signInHelpButton_->setAccessibleName(QStringLiteral("About signing in"));
    signInHelpButton_->setCheckable(true);
    signInHelpButton_->setAutoDefault(false);
    form_->addRow(QString(), signInHelpButton_);
    connect(signInHelpButton_, &QPushButton::toggled, model_, &ConnectionEditorModel::setShowsSignInHelp);
    signInHelp_ = secondaryLabel({}, this);
    signInHelp_->setAccessibleName(QStringLiteral("About signing in"));
    signInHelp_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form_->addRow(QString(), signInHelp_);

    // The clipboard.
    form_->addRow(separator(this));
    sharesClipboard_ = new QCheckBox(QStringLiteral("Share the &clipboard"), this);
    sharesClipboard_->setAccessibleName(QStringLiteral("Share the clipboard"));
    form_->addRow(QString(), sharesClipboard_);
    form_->addRow(QString(), secondaryLabel(
                                 QStringLiteral("While connected, everything you copy is sent to the remote computer."),
                                 this));
    connect(sharesClipboard_, &QCheckBox::toggled, model_, &ConnectionEditorModel::setSharesClipboard);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Save)->setText(QStringLiteral("Save"));
    buttons_->button(QDialogButtonBox::Save)->setDefault(true);
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    for (auto* button : buttons_->buttons()) button->setAccessibleName(button->text());
    outer->addStretch(1);
    outer->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &ConnectionEditorDialog::save);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(model_, &ConnectionEditorModel::changed, this, &ConnectionEditorDialog::refresh);
    refresh();
    setMinimumWidth(fontMetrics().averageCharWidth() * 64);

    // The secrets come from the keyring in the background; Save waits for them.
    if (!model_->secretsLoaded() && store_) {
        store_->readSecrets(connection.id(), this, [model = QPointer<ConnectionEditorModel>(model_)](
                                                       const ConnectionStore::SecretReads& reads) {
            if (model) model->applySecretReads(reads);
        });
    }
}

QLineEdit* ConnectionEditorDialog::addLineEdit(const QString& accessibleName, const QString& placeholder) {
    auto* edit = new QLineEdit(this);
    edit->setAccessibleName(accessibleName);
    edit->setPlaceholderText(placeholder);
    return edit;
}

QLineEdit* ConnectionEditorDialog::addPortEdit(const QString& accessibleName) {
    auto* edit = addLineEdit(accessibleName);
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("+655350")) + 16);
    return edit;
}

QWidget* ConnectionEditorDialog::pair(QLineEdit* host, QLineEdit* port) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    host->setParent(row);
    port->setParent(row);
    layout->addWidget(host, 1);
    layout->addWidget(port, 0);
    return row;
}

QPushButton* ConnectionEditorDialog::saveButton() const { return buttons_->button(QDialogButtonBox::Save); }

void ConnectionEditorDialog::refresh() {
    const auto& f = model_->fields();
    setTextIfDifferent(name_, f.name);
    if (kind_->currentIndex() != static_cast<int>(f.kind)) kind_->setCurrentIndex(static_cast<int>(f.kind));
    setTextIfDifferent(host_, f.host);
    setTextIfDifferent(port_, f.port);
    setTextIfDifferent(sshHost_, f.sshHost);
    setTextIfDifferent(sshPort_, f.sshPort);
    setTextIfDifferent(sshUsername_, f.sshUsername);
    setTextIfDifferent(sshPassword_, f.sshPassword);
    setTextIfDifferent(repeaterHost_, f.repeaterHost);
    setTextIfDifferent(repeaterPort_, f.repeaterPort);
    setTextIfDifferent(identifier_, f.identifier);
    setTextIfDifferent(listenPort_, f.listenPort);
    setTextIfDifferent(username_, f.username);
    setTextIfDifferent(password_, f.password);
    if (signInWith_->currentIndex() != (f.expectsUsername ? 1 : 0)) signInWith_->setCurrentIndex(f.expectsUsername);
    if (sharesClipboard_->isChecked() != f.sharesClipboard) sharesClipboard_->setChecked(f.sharesClipboard);

    const QString help = model_->helpLine();
    kindHelp_->setText(help);
    form_->setRowVisible(kindHelp_, !help.isEmpty());

    const bool tunnel = f.kind == Kind::sshTunnel;
    const bool viaRepeater = f.kind == Kind::repeaterIdentifier || f.kind == Kind::repeaterTarget;
    form_->setRowVisible(sshServer_, tunnel);
    form_->setRowVisible(sshUsername_, tunnel);
    form_->setRowVisible(sshPassword_, tunnel);
    form_->setRowVisible(repeater_, viaRepeater);
    form_->setRowVisible(identifier_, f.kind == Kind::repeaterIdentifier);
    form_->setRowVisible(server_, f.kind == Kind::direct || tunnel || f.kind == Kind::repeaterTarget);
    form_->setRowVisible(listenPort_, f.kind == Kind::listen);
    const bool namedTarget = f.kind != Kind::direct;
    host_->setAccessibleName(namedTarget ? QStringLiteral("Server host") : QStringLiteral("Host"));
    port_->setAccessibleName(namedTarget ? QStringLiteral("Server port") : QStringLiteral("Port"));
    sshPassword_->setPlaceholderText(model_->sshPasswordPrompt());

    form_->setRowVisible(username_, f.expectsUsername);
    username_->setPlaceholderText(model_->usernamePrompt());
    passwordLabel_->setText(model_->passwordTitle());
    password_->setAccessibleName(model_->passwordTitle());
    password_->setPlaceholderText(model_->passwordPrompt());
    const QString warning = model_->truncationWarning();
    truncationText_->setText(warning);
    form_->setRowVisible(truncation_, !warning.isEmpty());
    form_->setRowVisible(unreadableNote_, model_->showsUnreadableNote());

    if (signInHelpButton_->isChecked() != f.showsSignInHelp) signInHelpButton_->setChecked(f.showsSignInHelp);
    signInHelp_->setText(model_->signInHelpLines().join(u'\n'));
    form_->setRowVisible(signInHelp_, f.showsSignInHelp);

    saveButton()->setEnabled(model_->canSave());

    // Rows come and go and wrapped notes grow: the sheet takes the height its content needs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                             : layout()->totalSizeHint().height();
            resize(width(), needed);
        },
        Qt::QueuedConnection);
}

void ConnectionEditorDialog::save() {
    if (!model_->canSave()) return;
    if (store_) store_->save(model_->connectionToSave(), model_->secretsToSave());
    accept();
}
