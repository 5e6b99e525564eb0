#include "ConnectionStore.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

#include "Connections/TimeZone.h"
#include "Credentials/KeychainCredentialStore.h"
#include "Support/VNCDispatchQueue.h"

namespace {

const std::string secretsNotSaved = " Any password or user name entered with this change has not been saved.";

QString qText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ConnectionStore::ConnectionStore(QObject* parent)
    : ConnectionStore(&ConnectionStore::defaultFile, std::make_shared<KeychainCredentialStore>(keychainService), true,
                      parent) {}

ConnectionStore::ConnectionStore(FileLocator locate, std::shared_ptr<CredentialStore> credentials,
                                 bool credentialsArePersistent, QObject* parent)
    : QObject(parent),
      credentials_(std::move(credentials)),
      credentialsArePersistent_(credentialsArePersistent),
      background_(std::make_unique<VNCDispatchQueue>("quendle.connection-store")) {
    try {
        keeper_ = std::make_shared<ConnectionInventoryKeeper>(
            locate(), [] { return std::chrono::system_clock::now(); }, TimeZone::current());
    } catch (...) {
        unavailable_ = describe(std::current_exception());
        problem_ = qText("Saved connections are unavailable: " + unavailable_);
        loaded_ = true;  // there is nothing to load
        return;
    }
    startLoad();
}

ConnectionStore::~ConnectionStore() {
    // Writes asked for are finished rather than dropped; their results are no longer applied.
    std::promise<void> drained;
    background_->async([&drained] { drained.set_value(); });
    drained.get_future().wait();
}

ConnectionInventoryFile ConnectionStore::defaultFile() {
    return ConnectionInventoryFile::inDefaultLocation(directoryName, fileName);
}

std::string ConnectionStore::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionInventoryFile::Failure& failure) {
        return failure.description();
    } catch (const ConnectionInventoryKeeper::Refusal& refusal) {
        return refusal.description();
    } catch (const KeychainCredentialStore::Failure& failure) {
        return failure.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "an unknown error occurred.";
    }
}

const StoredConnection* ConnectionStore::connection(const UUID& id) const {
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [&](const StoredConnection& entry) { return entry.id() == id; });
    return found == connections_.end() ? nullptr : &*found;
}

void ConnectionStore::setProblem(const QString& problem) {
    if (problem_ == problem) return;
    problem_ = problem;
    emit problemChanged();
}

void ConnectionStore::showProblem(const std::string& text) { setProblem(qText(text)); }

// --- Background work -------------------------------------------------------------------------

void ConnectionStore::inBackground(std::function<std::function<void()>()> work) {
    if (pending_++ == 0) emit busyChanged();
    // The store outlives its queue's work (the destructor drains it), so `this` may be posted to;
    // Qt drops calls still queued for an object that has been destroyed.
    background_->async([this, work = std::move(work)] {
        std::function<void()> result = work();
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result)] {
                if (result) result();
                finished();
            },
            Qt::QueuedConnection);
    });
}

void ConnectionStore::finished() {
    if (--pending_ == 0) emit busyChanged();
}

void ConnectionStore::reportInOrder(const std::string& text) {
    inBackground([this, text] { return std::function<void()>([this, text] { showProblem(text); }); });
}

void ConnectionStore::startLoad() {
    inBackground([this, keeper = keeper_]() -> std::function<void()> {
        try {
            auto inventory = std::make_shared<ConnectionInventory>(keeper->load());
            return [this, inventory] {
                connections_ = std::move(inventory->connections);
                emit connectionsChanged();
                loaded_ = true;
                emit loadedChanged();
            };
        } catch (...) {
            const std::string text = "Could not read saved connections: " + describe(std::current_exception());
            return [this, text] {
                showProblem(text);
                loaded_ = true;
                emit loadedChanged();
            };
        }
    });
}

// --- Changes ---------------------------------------------------------------------------------

void ConnectionStore::save(const StoredConnection& connection, const Secrets& secrets) {
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [&](const StoredConnection& entry) { return entry.id() == connection.id(); });
    if (found != connections_.end()) {
        *found = connection;
    } else {
        connections_.push_back(connection);
    }
    emit connectionsChanged();
    writeList(connection.id(), secrets);
}

void ConnectionStore::setScalesToFit(bool value, const UUID& id) {
    setPreference(&StoredConnection::scalesToFit, value, id);
}

void ConnectionStore::setResizesRemoteScreen(bool value, const UUID& id) {
    setPreference(&StoredConnection::resizesRemoteScreen, value, id);
}

void ConnectionStore::setPreference(bool StoredConnection::*preference, bool value, const UUID& id) {
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [&](const StoredConnection& entry) { return entry.id() == id; });
    if (found == connections_.end() || (*found).*preference == value) return;
    (*found).*preference = value;
    emit connectionsChanged();
    writeList(std::nullopt, Secrets{});
}

void ConnectionStore::remove(const UUID& id) {
    std::erase_if(connections_, [&](const StoredConnection& entry) { return entry.id() == id; });
    emit connectionsChanged();
    // The keyring items go first and their failure is told on its own; the deletion goes on.
    inBackground([this, credentials = credentials_, id]() -> std::function<void()> {
        try {
            credentials->removeAll(id);
            return {};
        } catch (...) {
            const std::string text = "Deleted the connection, but its saved password could not be removed: " +
                                     describe(std::current_exception());
            return [this, text] { showProblem(text); };
        }
    });
    writeList(std::nullopt, Secrets{});
}

void ConnectionStore::writeList(const std::optional<UUID>& id, const Secrets& secrets) {
    if (!keeper_) {
        reportInOrder("Could not save connections: " + unavailable_ +
                      (secrets.carriesNewSecret() ? secretsNotSaved : std::string()));
        return;
    }
    if (!loaded_) {
        // Refused here rather than by the keeper: a list taken before the loaded one has arrived
        // would replace the file's connections with a list that lacks them.
        saveFailed(std::make_exception_ptr(ConnectionInventoryKeeper::Refusal::notYetRead()), id, secrets);
        return;
    }
    inBackground([this, keeper = keeper_, snapshot = ConnectionInventory(connections_), id,
                  secrets]() -> std::function<void()> {
        try {
            const auto outcome = keeper->save(snapshot);
            return [this, outcome, id, secrets] { saveSucceeded(outcome, id, secrets); };
        } catch (...) {
            return [this, error = std::current_exception(), id, secrets] { saveFailed(error, id, secrets); };
        }
    });
}

void ConnectionStore::saveSucceeded(const ConnectionInventoryKeeper::SaveOutcome& outcome,
                                    const std::optional<UUID>& id, const Secrets& secrets) {
    if (const auto notice = outcome.notice()) showProblem(*notice);
    if (id && connection(*id)) applySecrets(*id, secrets);
}

void ConnectionStore::saveFailed(const std::exception_ptr& error, const std::optional<UUID>& id,
                                 const Secrets& secrets) {
    // A connection the file already held keeps its secrets current even when this write failed.
    bool applied = false;
    if (id && connection(*id) && secretsMayBeWritten(*id)) {
        applySecrets(*id, secrets);
        applied = true;
    }
    // After the keyring writes just asked for, so that this text is the one left standing.
    reportInOrder("Could not save connections: " + describe(error) +
                  (!applied && secrets.carriesNewSecret() ? secretsNotSaved : std::string()));
}

void ConnectionStore::applySecrets(const UUID& id, const Secrets& secrets) {
    if (!secrets.password.isUnchanged()) writePassword(secrets.password.text(), id);
    if (!secrets.username.isUnchanged()) writeUsername(secrets.username.text(), id);
    if (!secrets.sshPassword.isUnchanged()) writeSSHPassword(secrets.sshPassword.text(), id);
}

// --- Secrets ---------------------------------------------------------------------------------

bool ConnectionStore::secretsMayBeWritten(const UUID& id) const {
    return ConnectionInventoryKeeper::secretsMayBeWritten(id, connections_, keeper_.get());
}

void ConnectionStore::writePassword(const std::optional<std::string>& value, const UUID& id) {
    writeSecret(&CredentialStore::setPassword, "The password could not be saved: ", value, id);
}

void ConnectionStore::writeUsername(const std::optional<std::string>& value, const UUID& id) {
    writeSecret(&CredentialStore::setUsername, "The user name could not be saved: ", value, id);
}

void ConnectionStore::writeSSHPassword(const std::optional<std::string>& value, const UUID& id) {
    writeSecret(&CredentialStore::setSSHPassword, "The SSH password could not be saved: ", value, id);
}

void ConnectionStore::writeSecret(SecretWriter write, const char* failurePrefix,
                                  const std::optional<std::string>& value, const UUID& id) {
    if (!secretsMayBeWritten(id)) return;
    std::optional<std::string> text = value && !value->empty() ? value : std::nullopt;
    inBackground([this, credentials = credentials_, write, prefix = std::string(failurePrefix), text,
                  id]() -> std::function<void()> {
        try {
            ((*credentials).*write)(text, id);
            return {};
        } catch (...) {
            const std::string problem = prefix + describe(std::current_exception());
            return [this, problem] { showProblem(problem); };
        }
    });
}

void ConnectionStore::readSecrets(const UUID& id, QObject* context, std::function<void(const SecretReads&)> done) {
    inBackground([this, credentials = credentials_, id, context = QPointer<QObject>(context),
                  done = std::move(done)]() -> std::function<void()> {
        SecretReads reads{credentials->readPassword(id), credentials->readUsername(id),
                          credentials->readSSHPassword(id)};
        return [context, done, reads] {
            if (context) done(reads);
        };
    });
}
