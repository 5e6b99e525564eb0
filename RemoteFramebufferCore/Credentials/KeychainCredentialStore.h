#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Credentials/CredentialStore.h"

// Credentials in the user's keyring, through the Secret Service (GNOME Keyring, KeePassXC, KWallet)
// by way of libsecret. Each connection has up to three items, one per kind, told apart by two
// attributes: "service" (this store's service) and "account" (the connection's id, a full stop and
// the kind: "password", "username" or "sshPassword"). The item's secret is the UTF-8 text.
//
// Holds no mutable state: any thread may call it, and each call waits for the keyring. A locked
// keyring may show its own unlock prompt.
class KeychainCredentialStore final : public CredentialStore {
public:
    // Status codes of keyring failures. The numbers are those the first platform's keychain uses for
    // the same situations, so that every build reports a situation by one number.
    static constexpr int32_t statusItemNotFound = -25300;
    static constexpr int32_t statusMissingEntitlement = -34018;
    static constexpr int32_t statusInteractionNotAllowed = -25308;  // locked
    static constexpr int32_t statusAuthFailed = -25293;             // access refused
    static constexpr int32_t statusDuplicateItem = -25299;
    static constexpr int32_t statusUserCanceled = -128;
    static constexpr int32_t statusNotAvailable = -25291;       // no keyring service is running
    static constexpr int32_t statusInternalComponent = -26276;  // anything else the keyring reported

    class Failure : public std::exception {
    public:
        enum class Kind { keychain, corruptItem };

        // `detail` is the keyring's own message, for diagnostics; it is not part of equality.
        static Failure keychain(int32_t status, std::string detail = {});
        static Failure corruptItem();

        Kind kind() const { return kind_; }
        int32_t status() const { return status_; }
        const std::string& detail() const { return detail_; }

        // Lower case, made to follow a prefix such as "The password could not be saved: ".
        std::string description() const;
        std::string errorDescription() const;
        const char* what() const noexcept override { return text_.c_str(); }

        friend bool operator==(const Failure& a, const Failure& b) {
            return a.kind_ == b.kind_ && a.status_ == b.status_;
        }

    private:
        Failure(Kind kind, int32_t status, std::string detail);

        Kind kind_;
        int32_t status_;
        std::string detail_;
        std::string text_;
    };

    explicit KeychainCredentialStore(std::string aService) : service(std::move(aService)) {}

    std::optional<std::string> password(const UUID& id) const override { return read(id, "password"); }
    void setPassword(const std::optional<std::string>& value, const UUID& id) override {
        write(value, id, "password");
    }
    std::optional<std::string> username(const UUID& id) const override { return read(id, "username"); }
    void setUsername(const std::optional<std::string>& value, const UUID& id) override {
        write(value, id, "username");
    }
    std::optional<std::string> sshPassword(const UUID& id) const override { return read(id, "sshPassword"); }
    void setSSHPassword(const std::optional<std::string>& value, const UUID& id) override {
        write(value, id, "sshPassword");
    }

    // The "account" attribute of an item.
    static std::string account(const UUID& id, const std::string& kind) { return id.uuidString() + "." + kind; }

    const std::string service;

private:
    std::optional<std::string> read(const UUID& id, const std::string& kind) const;
    void write(const std::optional<std::string>& text, const UUID& id, const std::string& kind) const;
};
