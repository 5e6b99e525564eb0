#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

// The keyring suites run under keyring/run-with-keyring.sh, which gives each phase a session bus
// and, where the phase wants one, a gnome-keyring-daemon of its own.

namespace testsupport {

// Locks the default collection; nothing can unlock it again, because no prompt can be shown.
// Loading the collections also leaves item objects cached in this process whose "locked" state
// goes stale, which a store must not be misled by.
inline void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << error->message;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    const int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
}

}  // namespace testsupport
