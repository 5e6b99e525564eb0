#include "Credentials/KeychainCredentialStore.h"

#include <cstring>
#include <memory>

#include <libsecret/secret.h>

namespace {

using Store = KeychainCredentialStore;

// One schema for every item; the name is not matched, so items are found by their two attributes
// alone, whichever program wrote them.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = {
        "com.remoteframebuffer.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
struct TableRelease {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueRelease {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListRelease {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServiceHandle = std::unique_ptr<SecretService, ObjectRelease>;
using ErrorHandle = std::unique_ptr<GError, ErrorRelease>;
using ItemList = std::unique_ptr<GList, ItemListRelease>;
using ValueHandle = std::unique_ptr<SecretValue, ValueRelease>;

int32_t statusFor(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED: return Store::statusInteractionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return Store::statusItemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS: return Store::statusDuplicateItem;
        default: return Store::statusInternalComponent;
        }
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return Store::statusUserCanceled;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY: return Store::statusNotAvailable;
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED: return Store::statusAuthFailed;
        default: return Store::statusInternalComponent;
        }
    }
    return Store::statusInternalComponent;
}

Store::Failure failureFrom(GError* raw) {
    ErrorHandle error(raw);
    return Store::Failure::keychain(statusFor(error.get()), error->message ? error->message : "");
}

// The process-wide connection to the Secret Service. Any failure to reach it means there is no
// keyring to use: no session bus, or no keyring service on it.
ServiceHandle connect() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        ErrorHandle owned(error);
        int32_t status = owned ? statusFor(owned.get()) : Store::statusNotAvailable;
        if (status != Store::statusAuthFailed) status = Store::statusNotAvailable;
        throw Store::Failure::keychain(status, owned && owned->message ? owned->message : "");
    }
    return ServiceHandle(service);
}

class Attributes {
public:
    Attributes(const std::string& service, const std::string& account)
        : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
    }
    GHashTable* table() const { return table_.get(); }

private:
    std::string service_;
    std::string account_;
    std::unique_ptr<GHashTable, TableRelease> table_;
};

ItemList search(SecretService* service, const Attributes& attributes, int flags) {
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, itemSchema(), attributes.table(),
                                              static_cast<SecretSearchFlags>(flags), nullptr, &error);
    if (error) {
        g_list_free_full(items, g_object_unref);
        throw failureFrom(error);
    }
    return ItemList(items);
}

// UTF-8 that may hold NUL characters, which g_utf8_validate_len alone refuses.
bool isText(const char* data, size_t length) {
    while (length > 0) {
        const void* nul = std::memchr(data, '\0', length);
        const size_t run = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : length;
        if (!g_utf8_validate_len(data, run, nullptr)) return false;
        const size_t step = nul ? run + 1 : run;
        data += step;
        length -= step;
    }
    return true;
}

}  // namespace

// MARK: Failure

Store::Failure Store::Failure::keychain(int32_t status, std::string detail) {
    return Failure(Kind::keychain, status, std::move(detail));
}

Store::Failure Store::Failure::corruptItem() { return Failure(Kind::corruptItem, 0, {}); }

Store::Failure::Failure(Kind kind, int32_t status, std::string detail)
    : kind_(kind), status_(status), detail_(std::move(detail)) {
    text_ = errorDescription();
}

std::string Store::Failure::description() const {
    if (kind_ == Kind::corruptItem) return "a saved entry could not be read back as text.";
    switch (status_) {
    case statusMissingEntitlement: return "this build is not entitled to use the keyring.";
    case statusInteractionNotAllowed:
    case statusAuthFailed: return "the keyring would not allow it. It may be locked, or permission may have been declined.";
    case statusDuplicateItem: return "an entry for this connection already exists.";
    case statusUserCanceled: return "the keyring request was cancelled.";
    case statusNotAvailable:
        return "the keyring is not available, because no keyring service (such as GNOME Keyring) is running.";
    default: return "the keyring reported error " + std::to_string(status_) + ".";
    }
}

std::string Store::Failure::errorDescription() const {
    if (kind_ == Kind::corruptItem) return "The saved password could not be read. Enter it again to replace it.";
    if (status_ == statusNotAvailable)
        return "The password could not be read, because no keyring service is running (status " +
               std::to_string(status_) + "). Start GNOME Keyring or another keyring service, then try again.";
    return "The password could not be read from the keyring (status " + std::to_string(status_) +
           "). You may be asked to allow access.";
}

// MARK: Items

std::optional<std::string> KeychainCredentialStore::read(const UUID& id, const std::string& kind) const {
    const auto secretService = connect();
    const Attributes attributes(service, account(id, kind));
    const auto items = search(secretService.get(), attributes, SECRET_SEARCH_UNLOCK);
    if (!items) return std::nullopt;

    // Ask for the secret itself rather than trust the item's cached "locked" property, which goes
    // stale when nothing runs the GLib main loop that would deliver its changes.
    auto* item = SECRET_ITEM(items->data);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) throw failureFrom(error);
    const ValueHandle value(secret_item_get_secret(item));
    if (!value) throw Failure::corruptItem();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (!data || !isText(data, length)) throw Failure::corruptItem();
    return std::string(data, length);
}

void KeychainCredentialStore::write(const std::optional<std::string>& text, const UUID& id,
                                    const std::string& kind) const {
    const auto secretService = connect();
    const Attributes attributes(service, account(id, kind));
    const auto items = search(secretService.get(), attributes, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);

    if (!text) {
        for (GList* node = items.get(); node; node = node->next) {
            GError* error = nullptr;
            if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error)) {
                auto failure = failureFrom(error);
                if (failure.status() != statusItemNotFound) throw failure;  // gone already is as good
            }
        }
        return;
    }

    const ValueHandle value(secret_value_new(text->data(), static_cast<gssize>(text->size()), "text/plain"));
    if (items) {
        // Update every matching item in place; each keeps the collection it is in.
        for (GList* node = items.get(); node; node = node->next) {
            GError* error = nullptr;
            if (!secret_item_set_secret_sync(SECRET_ITEM(node->data), value.get(), nullptr, &error))
                throw failureFrom(error);
        }
        return;
    }
    const std::string label = service + " " + account(id, kind);
    GError* error = nullptr;
    if (!secret_service_store_sync(secretService.get(), itemSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, &error))
        throw failureFrom(error);
}
