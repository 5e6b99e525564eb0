#pragma once

#include <optional>
#include <string>

#include "Connections/UUID.h"
#include "Credentials/CredentialRead.h"
#include "Credentials/VNCPassword.h"

// The secrets of the saved connections, keyed by connection id: the remote-screen password, the
// user name for servers that sign in with an account, and the SSH password of an SSH route.
// Every operation may throw the store's own failure; nothing means no item, and setting nothing
// removes the item.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    virtual std::optional<std::string> password(const UUID& id) const = 0;
    virtual void setPassword(const std::optional<std::string>& password, const UUID& id) = 0;
    virtual std::optional<std::string> username(const UUID& id) const = 0;
    virtual void setUsername(const std::optional<std::string>& username, const UUID& id) = 0;
    virtual std::optional<std::string> sshPassword(const UUID& id) const = 0;
    virtual void setSSHPassword(const std::optional<std::string>& password, const UUID& id) = 0;

    // Removes all three items, always attempting every one; throws the first failure afterwards.
    virtual void removeAll(const UUID& id);

    // Never throw: a failure to read becomes `unreadable`, for callers that must show it.
    CredentialRead readPassword(const UUID& id) const;
    CredentialRead readUsername(const UUID& id) const;
    CredentialRead readSSHPassword(const UUID& id) const;

    std::optional<VNCPassword> vncPassword(const UUID& id) const;
};
