#include "ConnectionEditorModel.h"

#include "Credentials/VNCPassword.h"

namespace {

std::string text(const QString& field) { return field.toStdString(); }
QString qtext(const std::string& value) { return QString::fromStdString(value); }
QString portText(uint16_t port) { return QString::number(port); }

const QString unreadablePrompt = QStringLiteral("Saved, but couldn’t be read");

}  // namespace

StoredConnection ConnectionEditorModel::newConnection() {
    return StoredConnection(UUID::make(), "", ConnectionRoute::direct("", 5900), false, true, true);
}

ConnectionEditorModel::ConnectionEditorModel(const StoredConnection& existing, bool isSaved, QObject* parent)
    : QObject(parent), existing_(existing), isSaved_(isSaved), secretsLoaded_(!isSaved) {
    f_.name = qtext(existing.name);
    f_.port = QStringLiteral("5900");
    f_.repeaterPort = QStringLiteral("5901");
    f_.listenPort = QStringLiteral("5500");
    f_.sshPort = QStringLiteral("22");
    f_.expectsUsername = existing.expectsUsername;
    f_.sharesClipboard = existing.sharesClipboard;

    const ConnectionRoute& route = existing.route;
    if (auto direct = route.as<ConnectionRoute::Direct>()) {
        f_.kind = Kind::direct;
        f_.host = qtext(direct->host);
        f_.port = portText(direct->port);
    } else if (auto tunnel = route.as<ConnectionRoute::SSHTunnel>()) {
        f_.kind = Kind::sshTunnel;
        f_.sshHost = qtext(tunnel->sshHost);
        f_.sshPort = portText(tunnel->sshPort);
        f_.sshUsername = qtext(tunnel->username);
        f_.host = qtext(tunnel->targetHost);
        f_.port = portText(tunnel->targetPort);
    } else if (auto byIdentifier = route.as<ConnectionRoute::RepeaterIdentifier>()) {
        f_.kind = Kind::repeaterIdentifier;
        f_.repeaterHost = qtext(byIdentifier->repeaterHost);
        f_.repeaterPort = portText(byIdentifier->repeaterPort);
        f_.identifier = qtext(byIdentifier->identifier);
    } else if (auto byTarget = route.as<ConnectionRoute::RepeaterTarget>()) {
        f_.kind = Kind::repeaterTarget;
        f_.repeaterHost = qtext(byTarget->repeaterHost);
        f_.repeaterPort = portText(byTarget->repeaterPort);
        f_.host = qtext(byTarget->targetHost);
        f_.port = portText(byTarget->targetPort);
    } else if (auto listen = route.as<ConnectionRoute::Listen>()) {
        f_.kind = Kind::listen;
        f_.listenPort = portText(listen->port);
    }
}

std::optional<uint16_t> ConnectionEditorModel::port(const QString& text) {
    qsizetype start = text.startsWith(u'+') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    unsigned value = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c.unicode() - u'0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

QString ConnectionEditorModel::kindName(Kind kind) {
    switch (kind) {
    case Kind::direct: return QStringLiteral("Direct");
    case Kind::sshTunnel: return QStringLiteral("SSH tunnel");
    case Kind::repeaterIdentifier: return QStringLiteral("Repeater by ID");
    case Kind::repeaterTarget: return QStringLiteral("Repeater by address");
    case Kind::listen: return QStringLiteral("Wait to be called");
    }
    return {};
}

QString ConnectionEditorModel::title() const {
    return isSaved_ ? QStringLiteral("Edit Connection") : QStringLiteral("New Connection");
}

void ConnectionEditorModel::assign(QString& field, const QString& value) {
    if (field == value) return;
    field = value;
    emit changed();
}

void ConnectionEditorModel::assign(bool& field, bool value) {
    if (field == value) return;
    field = value;
    emit changed();
}

void ConnectionEditorModel::setKind(Kind value) {
    if (f_.kind == value) return;
    f_.kind = value;
    emit changed();
}

void ConnectionEditorModel::setExpectsUsername(bool value) { assign(f_.expectsUsername, value); }
void ConnectionEditorModel::setSharesClipboard(bool value) { assign(f_.sharesClipboard, value); }
void ConnectionEditorModel::setShowsSignInHelp(bool value) { assign(f_.showsSignInHelp, value); }

void ConnectionEditorModel::setUsername(const QString& text) {
    usernameTyped_ = true;
    assign(f_.username, text);
}

void ConnectionEditorModel::setPassword(const QString& text) {
    passwordTyped_ = true;
    assign(f_.password, text);
}

void ConnectionEditorModel::setSSHPassword(const QString& text) {
    sshPasswordTyped_ = true;
    assign(f_.sshPassword, text);
}

void ConnectionEditorModel::applySecretReads(const ConnectionStore::SecretReads& reads) {
    if (!usernameTyped_) f_.username = qtext(reads.username.text());
    if (!passwordTyped_) f_.password = qtext(reads.password.text());
    if (!sshPasswordTyped_) f_.sshPassword = qtext(reads.sshPassword.text());
    usernameUnreadable_ = reads.username.isUnreadable();
    passwordUnreadable_ = reads.password.isUnreadable();
    sshPasswordUnreadable_ = reads.sshPassword.isUnreadable();
    secretsLoaded_ = true;
    emit changed();
}

QString ConnectionEditorModel::helpLine() const {
    switch (f_.kind) {
    case Kind::sshTunnel: return QStringLiteral("Looked up on the SSH server, so 127.0.0.1 means the SSH server itself.");
    case Kind::repeaterIdentifier: return QStringLiteral("The server must use the same repeater and the same ID.");
    case Kind::listen: return QStringLiteral("The server calls in. Point it at this computer on this port.");
    case Kind::direct:
    case Kind::repeaterTarget: return {};
    }
    return {};
}

QString ConnectionEditorModel::passwordTitle() const {
    if (f_.expectsUsername) return QStringLiteral("Windows password");
    if (f_.kind == Kind::sshTunnel) return QStringLiteral("Screen password");
    return QStringLiteral("Password");
}

QString ConnectionEditorModel::passwordPrompt() const {
    return passwordUnreadable_ ? unreadablePrompt : QStringLiteral("Leave empty to be asked");
}

QString ConnectionEditorModel::usernamePrompt() const {
    return usernameUnreadable_ ? unreadablePrompt : QStringLiteral("Windows user name");
}

QString ConnectionEditorModel::sshPasswordPrompt() const {
    return sshPasswordUnreadable_ ? unreadablePrompt : QStringLiteral("Needed to connect");
}

QString ConnectionEditorModel::truncationWarning() const {
    auto warning = VNCPassword(text(f_.password)).truncationWarning();
    return warning ? qtext(*warning) : QString();
}

bool ConnectionEditorModel::showsUnreadableNote() const {
    return usernameUnreadable_ || passwordUnreadable_ || sshPasswordUnreadable_;
}

QString ConnectionEditorModel::unreadableNote() {
    return QStringLiteral(
        "Something saved for this connection couldn’t be read from the keychain, so its box is empty. Save keeps it; "
        "type a new one to replace it.");
}

QStringList ConnectionEditorModel::signInHelpLines() const {
    QStringList lines{
        QStringLiteral("Password: the password the remote screen asks for."),
        QStringLiteral("Windows account: for servers set up for Windows sign-in (MS-Logon II). Use your usual Windows "
                       "user name and password."),
        QStringLiteral("Leave a box empty to be asked when you connect."),
    };
    if (f_.kind == Kind::sshTunnel)
        lines << QStringLiteral("On an SSH tunnel, the screen password is not the SSH password.");
    lines << QStringLiteral("Passwords are stored in your keychain, never in the connections file.");
    return lines;
}

std::optional<ConnectionRoute> ConnectionEditorModel::route() const {
    const auto port = ConnectionEditorModel::port(f_.port);
    const auto repeaterPort = ConnectionEditorModel::port(f_.repeaterPort);
    switch (f_.kind) {
    case Kind::direct:
        if (f_.host.isEmpty() || !port) return std::nullopt;
        return ConnectionRoute::direct(text(f_.host), *port);
    case Kind::sshTunnel: {
        const auto sshPort = ConnectionEditorModel::port(f_.sshPort);
        if (f_.sshHost.isEmpty() || !sshPort || f_.sshUsername.isEmpty() || f_.host.isEmpty() || !port)
            return std::nullopt;
        return ConnectionRoute::sshTunnel(text(f_.sshHost), *sshPort, text(f_.sshUsername), text(f_.host), *port);
    }
    case Kind::repeaterIdentifier:
        if (f_.repeaterHost.isEmpty() || !repeaterPort || f_.identifier.isEmpty()) return std::nullopt;
        return ConnectionRoute::repeaterIdentifier(text(f_.repeaterHost), *repeaterPort, text(f_.identifier));
    case Kind::repeaterTarget:
        if (f_.repeaterHost.isEmpty() || !repeaterPort || f_.host.isEmpty() || !port) return std::nullopt;
        return ConnectionRoute::repeaterTarget(text(f_.repeaterHost), *repeaterPort, text(f_.host), *port);
    case Kind::listen: {
        const auto listenPort = ConnectionEditorModel::port(f_.listenPort);
        if (!listenPort) return std::nullopt;
        return ConnectionRoute::listen(*listenPort);
    }
    }
    return std::nullopt;
}

bool ConnectionEditorModel::canSave() const {
    return secretsLoaded_ && !f_.name.trimmed().isEmpty() && route().has_value();
}

StoredConnection ConnectionEditorModel::connectionToSave() const {
    StoredConnection connection = existing_;
    connection.name = text(f_.name.trimmed());
    if (auto built = route()) connection.route = *built;
    connection.expectsUsername = f_.expectsUsername;
    connection.sharesClipboard = f_.sharesClipboard;
    return connection;
}

ConnectionStore::Secrets ConnectionEditorModel::secretsToSave() const {
    using Change = ConnectionStore::Secrets::Change;
    // An unreadable item whose box was left empty is kept: the empty box means "not shown", not "remove".
    auto keepOrReplace = [](bool unreadable, const QString& box, std::optional<std::string> replacement) {
        return unreadable && box.isEmpty() ? Change::unchanged() : Change::replace(std::move(replacement));
    };
    ConnectionStore::Secrets secrets;
    secrets.password = keepOrReplace(passwordUnreadable_, f_.password, text(f_.password));
    secrets.username = keepOrReplace(usernameUnreadable_, f_.username,
                                     f_.expectsUsername ? std::optional(text(f_.username)) : std::nullopt);
    secrets.sshPassword = f_.kind == Kind::sshTunnel
                              ? keepOrReplace(sshPasswordUnreadable_, f_.sshPassword, text(f_.sshPassword))
                              : Change::replace(std::nullopt);
    return secrets;
}
