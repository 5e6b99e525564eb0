#include "Credentials/InMemoryCredentialStore.h"

std::optional<std::string> InMemoryCredentialStore::get(const Entries& entries, const UUID& id) const {
    std::lock_guard guard(lock_);
    const auto found = entries.find(id);
    if (found == entries.end()) return std::nullopt;
    return found->second;
}

void InMemoryCredentialStore::set(Entries& entries, const std::optional<std::string>& value, const UUID& id) {
    std::lock_guard guard(lock_);
    if (value)
        entries[id] = *value;
    else
        entries.erase(id);
}
