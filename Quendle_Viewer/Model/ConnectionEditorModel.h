#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "ConnectionStore.h"
#include "Connections/StoredConnection.h"

// What the connection editor shows and saves: the fields of one connection being created or changed,
// which of them apply, what their boxes say, whether Save is possible, and what saving writes — the
// connection and the changes to its three secrets. The dialog only shows this and forwards typing.
//
// Secrets come from the keyring after the editor appears (applySecretReads); until they have come,
// Save stays off, so that saving cannot remove a password the boxes have not yet been given.
class ConnectionEditorModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    // The choices of "Connect by", in the order they are offered.
    enum class Kind { direct, sshTunnel, repeaterIdentifier, repeaterTarget, listen };
    Q_ENUM(Kind)
    static constexpr int kindCount = 5;

    // A new connection: a new id, no name, direct to port 5900, scaled to fit, sharing the clipboard.
    static StoredConnection newConnection();

    // `isSaved`: the store already holds a connection with this id (the title says so). A connection
    // that is not saved has no secrets to wait for.
    ConnectionEditorModel(const StoredConnection& existing, bool isSaved, QObject* parent = nullptr);

    // The text of a valid port (0–65535, decimal, an optional leading "+", nothing else), or none.
    static std::optional<uint16_t> port(const QString& text);
    static QString kindName(Kind kind);

    QString title() const;
    const StoredConnection& existing() const { return existing_; }

    // The fields, as typed; changed through the setters below.
    struct Fields {
        QString name, host, port, repeaterHost, repeaterPort, identifier, listenPort, sshHost, sshPort, sshUsername,
            username, password, sshPassword;
        Kind kind = Kind::direct;
        bool expectsUsername = false;
        bool sharesClipboard = true;
        bool showsSignInHelp = false;
    };
    const Fields& fields() const { return f_; }

    // Every setter announces `changed` only when the value differs.
    void setName(const QString& text) { assign(f_.name, text); }
    void setKind(Kind value);
    void setHost(const QString& text) { assign(f_.host, text); }
    void setPortText(const QString& text) { assign(f_.port, text); }
    void setRepeaterHost(const QString& text) { assign(f_.repeaterHost, text); }
    void setRepeaterPortText(const QString& text) { assign(f_.repeaterPort, text); }
    void setIdentifier(const QString& text) { assign(f_.identifier, text); }
    void setListenPortText(const QString& text) { assign(f_.listenPort, text); }
    void setSSHHost(const QString& text) { assign(f_.sshHost, text); }
    void setSSHPortText(const QString& text) { assign(f_.sshPort, text); }
    void setSSHUsername(const QString& text) { assign(f_.sshUsername, text); }
    void setExpectsUsername(bool value);
    void setSharesClipboard(bool value);
    void setShowsSignInHelp(bool value);
    // Typing into a secret box; a box typed into is no longer filled by the keyring's answer.
    void setUsername(const QString& text);
    void setPassword(const QString& text);
    void setSSHPassword(const QString& text);

    // The keyring's answer for `existing`'s id: fills each untouched box, notes what was unreadable.
    void applySecretReads(const ConnectionStore::SecretReads& reads);
    bool secretsLoaded() const { return secretsLoaded_; }
    bool usernameUnreadable() const { return usernameUnreadable_; }
    bool passwordUnreadable() const { return passwordUnreadable_; }
    bool sshPasswordUnreadable() const { return sshPasswordUnreadable_; }

    // Texts that follow the fields.
    QString helpLine() const;  // under "Connect by"; empty for kinds without one
    QString passwordTitle() const;
    QString passwordPrompt() const;
    QString usernamePrompt() const;
    QString sshPasswordPrompt() const;
    QString truncationWarning() const;  // empty unless the typed password is too long for VNC
    bool showsUnreadableNote() const;
    static QString unreadableNote();
    QStringList signInHelpLines() const;

    // The route the fields describe, when they describe one.
    std::optional<ConnectionRoute> route() const;
    bool canSave() const;

    // What Save writes.
    StoredConnection connectionToSave() const;
    ConnectionStore::Secrets secretsToSave() const;

signals:
    void changed();

private:
    void assign(QString& field, const QString& value);
    void assign(bool& field, bool value);

    Fields f_;
    StoredConnection existing_;
    bool isSaved_;
    bool secretsLoaded_;
    bool usernameUnreadable_ = false;
    bool passwordUnreadable_ = false;
    bool sshPasswordUnreadable_ = false;
    bool usernameTyped_ = false;
    bool passwordTyped_ = false;
    bool sshPasswordTyped_ = false;
};
