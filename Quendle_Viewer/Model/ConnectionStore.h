#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Connections/ConnectionInventoryFile.h"
#include "Connections/ConnectionInventoryKeeper.h"
#include "Connections/StoredConnection.h"
#include "Credentials/CredentialRead.h"
#include "Credentials/CredentialStore.h"

class VNCDispatchQueue;

// The application's saved connections: the list the window shows, loaded once at start through the
// inventory keeper, written back in the background after every change, with passwords and user
// names in a credential store, and every failure on the way turned into one sentence, `problem`.
//
// Lives on the Qt main thread and is used there only. Nothing here blocks that thread: the first
// load, every write of the list and every keyring call run one after another on one background
// thread of the store's own, and their results come back to the main thread as queued calls, in the
// order the work was asked for. So a later problem replaces an earlier one in the order the changes
// were made, and a credential read sees every write asked for before it.
//
// Destroying the store waits for the work already asked for (writes are not dropped at quit).
class ConnectionStore final : public QObject {
    Q_OBJECT
    // The saved connections in the user's order; empty until the first load has finished.
    Q_PROPERTY(std::vector<StoredConnection> connections READ connections NOTIFY connectionsChanged)
    // The last problem to tell the user, empty when there is none; setting it empty dismisses it.
    Q_PROPERTY(QString problem READ problem WRITE setProblem NOTIFY problemChanged)
    // Whether the first load has finished (at once when the file's location is unavailable).
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)
    // Whether work asked for is still running or waiting in the background.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    static constexpr const char* keychainService = "div.azereduvadu.dozada.dovodovudor";
    static constexpr const char* directoryName = "RemoteFramebufferClient";
    static constexpr const char* fileName = "connections.json";

    // What an edit does to the three secrets of a connection.
    struct Secrets {
        class Change {
        public:
            // Leave the item as it is.
            static Change unchanged() { return Change(true, std::nullopt); }
            // Store this text; nothing, or an empty text, removes the item.
            static Change replace(std::optional<std::string> text) { return Change(false, std::move(text)); }

            bool isUnchanged() const { return unchanged_; }
            const std::optional<std::string>& text() const { return text_; }
            bool carriesNewSecret() const { return !unchanged_ && text_ && !text_->empty(); }

        private:
            Change(bool unchanged, std::optional<std::string> text) : unchanged_(unchanged), text_(std::move(text)) {}
            bool unchanged_;
            std::optional<std::string> text_;
        };

        Change password = Change::unchanged();
        Change username = Change::unchanged();
        Change sshPassword = Change::unchanged();

        // At least one change stores a non-empty text.
        bool carriesNewSecret() const {
            return password.carriesNewSecret() || username.carriesNewSecret() || sshPassword.carriesNewSecret();
        }
    };

    // The three secrets of one connection as read from the credential store.
    struct SecretReads {
        CredentialRead password = CredentialRead::absent();
        CredentialRead username = CredentialRead::absent();
        CredentialRead sshPassword = CredentialRead::absent();
    };

    // Where connections.json is; throws (usually ConnectionInventoryFile::Failure) when there is no
    // such place. Called once, on the main thread, by the constructor.
    using FileLocator = std::function<ConnectionInventoryFile()>;

    // The application's store: connections.json in the user's data folder, secrets in the keyring.
    explicit ConnectionStore(QObject* parent = nullptr);
    // A store over another file location or credential store (tests, tools).
    ConnectionStore(FileLocator locate, std::shared_ptr<CredentialStore> credentials, bool credentialsArePersistent,
                    QObject* parent = nullptr);
    ~ConnectionStore() override;

    ConnectionStore(const ConnectionStore&) = delete;
    ConnectionStore& operator=(const ConnectionStore&) = delete;

    // The default location of connections.json, through the core's resolution of the data folder.
    static ConnectionInventoryFile defaultFile();

    const std::vector<StoredConnection>& connections() const { return connections_; }
    // The first connection with this id, if any.
    const StoredConnection* connection(const UUID& id) const;
    QString problem() const { return problem_; }
    void setProblem(const QString& problem);
    bool isLoaded() const { return loaded_; }
    bool isBusy() const { return pending_ > 0; }

    // The keeper of connections.json; null when the file's location could not be determined.
    const ConnectionInventoryKeeper* file() const { return keeper_.get(); }
    // Why `file()` is null: the printed description of the error; empty otherwise.
    const std::string& unavailable() const { return unavailable_; }
    // Where secrets are kept. Its calls may wait for the keyring: make them off the main thread
    // (readSecrets() does), or through the store's write functions.
    const std::shared_ptr<CredentialStore>& credentials() const { return credentials_; }
    // Whether `credentials()` outlives the process (true for the keyring).
    bool credentialsArePersistent() const { return credentialsArePersistent_; }

    // Adds the connection, or updates the one with the same id in place; then writes the list and,
    // once the connection is in the file, applies the secrets.
    void save(const StoredConnection& connection, const Secrets& secrets);
    // Changes one connection's scalesToFit and writes the list; nothing when it is already so.
    void setScalesToFit(bool value, const UUID& id);
    void setResizesRemoteScreen(bool value, const UUID& id);
    // Removes the connection and its keyring items, then writes the list; a failure to remove the
    // items is told on its own and the deletion goes on. (Named remove: delete is a keyword.)
    void remove(const UUID& id);

    // Write one secret of a connection, only if the saved file already holds that connection: a
    // connection that was never saved never gets keyring items. Nothing, or an empty text, removes.
    void writePassword(const std::optional<std::string>& value, const UUID& id);
    void writeUsername(const std::optional<std::string>& value, const UUID& id);
    void writeSSHPassword(const std::optional<std::string>& value, const UUID& id);

    // Whether secrets may be written for this connection now (it is listed and the file holds it).
    bool secretsMayBeWritten(const UUID& id) const;

    // Reads the three secrets of a connection in the background, after every write asked for before,
    // and calls `done` on the main thread unless `context` has been destroyed by then.
    void readSecrets(const UUID& id, QObject* context, std::function<void(const SecretReads&)> done);

    // The printed description of an error: its `description()` when it has one, else what().
    static std::string describe(const std::exception_ptr& error);

signals:
    void connectionsChanged();
    void problemChanged();
    void loadedChanged();
    void busyChanged();

private:
    void setPreference(bool StoredConnection::*preference, bool value, const UUID& id);
    void startLoad();
    void writeList(const std::optional<UUID>& id, const Secrets& secrets);
    void saveSucceeded(const ConnectionInventoryKeeper::SaveOutcome& outcome, const std::optional<UUID>& id,
                       const Secrets& secrets);
    void saveFailed(const std::exception_ptr& error, const std::optional<UUID>& id, const Secrets& secrets);
    void applySecrets(const UUID& id, const Secrets& secrets);
    using SecretWriter = void (CredentialStore::*)(const std::optional<std::string>&, const UUID&);
    void writeSecret(SecretWriter write, const char* failurePrefix, const std::optional<std::string>& value,
                     const UUID& id);

    // Runs `work` on the background thread; the function it returns is then run on the main thread.
    void inBackground(std::function<std::function<void()>()> work);
    // Shows a problem once the work asked for before it has reported.
    void reportInOrder(const std::string& text);
    void showProblem(const std::string& text);
    void finished();

    std::vector<StoredConnection> connections_;
    QString problem_;
    bool loaded_ = false;
    size_t pending_ = 0;

    std::shared_ptr<ConnectionInventoryKeeper> keeper_;
    std::string unavailable_;
    std::shared_ptr<CredentialStore> credentials_;
    bool credentialsArePersistent_;

    std::unique_ptr<VNCDispatchQueue> background_;
};
