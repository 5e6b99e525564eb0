#pragma once

#include <map>
#include <mutex>

#include "Credentials/CredentialStore.h"

// Credentials held in memory until the process ends. Never throws; safe from any thread.
class InMemoryCredentialStore final : public CredentialStore {
public:
    std::optional<std::string> password(const UUID& id) const override { return get(passwords_, id); }
    void setPassword(const std::optional<std::string>& value, const UUID& id) override { set(passwords_, value, id); }
    std::optional<std::string> username(const UUID& id) const override { return get(usernames_, id); }
    void setUsername(const std::optional<std::string>& value, const UUID& id) override { set(usernames_, value, id); }
    std::optional<std::string> sshPassword(const UUID& id) const override { return get(sshPasswords_, id); }
    void setSSHPassword(const std::optional<std::string>& value, const UUID& id) override {
        set(sshPasswords_, value, id);
    }

private:
    using Entries = std::map<UUID, std::string>;

    std::optional<std::string> get(const Entries& entries, const UUID& id) const;
    void set(Entries& entries, const std::optional<std::string>& value, const UUID& id);

    mutable std::mutex lock_;
    Entries passwords_;     // guarded by lock_
    Entries usernames_;     // guarded by lock_
    Entries sshPasswords_;  // guarded by lock_
};
