/*
 * Builds the higher-level credential operations on the store's own accessors. The read methods
 * turn a thrown error into an unreadable result, and removeAll clears all three credentials even
 * when one of them fails.
 */
#include "Credentials/CredentialStore.h"

#include <exception>
#include <functional>

namespace {

// A value maps to value and none maps to absent. Any exception, of any type, maps to unreadable.
CredentialRead readCredential(const std::function<std::optional<std::string>()>& read) {
    try {
        auto text = read();
        return text ? CredentialRead::value(std::move(*text)) : CredentialRead::absent();
    } catch (...) {
        return CredentialRead::unreadable();
    }
}

}  // namespace

void CredentialStore::removeAll(const UUID& id) {
    std::exception_ptr first;
    const auto attempt = [&](const std::function<void()>& remove) {
        try {
            remove();
        } catch (...) {
            // Only the first failure is kept and rethrown after every removal has been tried;
            // later failures are dropped.
            if (!first) first = std::current_exception();
        }
    };
    attempt([&] { setPassword(std::nullopt, id); });
    attempt([&] { setUsername(std::nullopt, id); });
    attempt([&] { setSSHPassword(std::nullopt, id); });
    if (first) std::rethrow_exception(first);
}

CredentialRead CredentialStore::readPassword(const UUID& id) const {
    return readCredential([&] { return password(id); });
}

CredentialRead CredentialStore::readUsername(const UUID& id) const {
    return readCredential([&] { return username(id); });
}

CredentialRead CredentialStore::readSSHPassword(const UUID& id) const {
    return readCredential([&] { return sshPassword(id); });
}

std::optional<VNCPassword> CredentialStore::vncPassword(const UUID& id) const {
    // Unlike the read methods, a failure here propagates to the caller; an absent password gives
    // none.
    auto text = password(id);
    if (!text) return std::nullopt;
    return VNCPassword(std::move(*text));
}
