#include "platform/linux/libsecret_store.hpp"

#include "platform/linux/glib_ptr.hpp"

#include <libsecret/secret.h>

namespace tolvane {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "org.tolvane.mac.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

glib::HashTable attributes(const std::string& service, const std::string& account) {
    glib::HashTable table(g_hash_table_new(g_str_hash, g_str_equal));
    // The table borrows the strings; it never outlives the caller's arguments.
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
}

glib::Object<SecretService> connect() {
    glib::ErrorSlot error;
    return glib::Object<SecretService>(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.receive()));
}

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

} // namespace

SecretLookup LibsecretStore::lookup(const std::string& service, const std::string& account) {
    auto secrets = connect();
    if (!secrets)
        return {SecretStatus::unavailable, std::nullopt};
    auto attrs = attributes(service, account);
    glib::ErrorSlot error;
    // No SECRET_SEARCH_UNLOCK: a locked item is found without its secret, and
    // nothing asks the user for a password.
    GList* found = secret_service_search_sync(secrets.get(), schema(), attrs.get(),
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, error.receive());
    if (error)
        return {SecretStatus::unavailable, std::nullopt};
    std::optional<Bytes> result;
    bool lockedItem = false;
    for (GList* at = found; at && !result; at = at->next) {
        lockedItem = lockedItem || secret_item_get_locked(SECRET_ITEM(at->data));
        Value value(secret_item_get_secret(SECRET_ITEM(at->data)));
        if (value) {
            gsize length = 0;
            const gchar* data = secret_value_get(value.get(), &length);
            result = Bytes(data ? data : "", data ? length : 0);
        }
    }
    g_list_free_full(found, g_object_unref);
    if (result)
        return {SecretStatus::found, std::move(result)};
    return {lockedItem ? SecretStatus::unavailable : SecretStatus::missing, std::nullopt};
}

bool LibsecretStore::add(const std::string& service, const std::string& account,
                         const std::string& label, const Bytes& value) {
    auto secrets = connect();
    if (!secrets)
        return false;
    auto attrs = attributes(service, account);
    Value secret(secret_value_new(value.data(), gssize(value.size()), "application/octet-stream"));
    glib::ErrorSlot error;
    return secret_service_store_sync(secrets.get(), schema(), attrs.get(),
                                     SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(),
                                     nullptr, error.receive()) &&
           !error;
}

bool LibsecretStore::remove(const std::string& service, const std::string& account) {
    auto secrets = connect();
    if (!secrets)
        return false;
    auto attrs = attributes(service, account);
    glib::ErrorSlot error;
    secret_service_clear_sync(secrets.get(), schema(), attrs.get(), nullptr, error.receive());
    return !error;
}

// TODO(keyring): report a locked default collection, unlock asynchronously
// and watch for the collection opening.
bool LibsecretStore::available() {
    return bool(connect());
}

void LibsecretStore::requestUnlock() {}

void LibsecretStore::setAvailabilityHandler(std::function<void()> handler) {
    availabilityHandler_ = std::move(handler);
}

} // namespace tolvane
