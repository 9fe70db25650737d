#include "platform/linux/libsecret_store.hpp"

#include "platform/linux/glib_ptr.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace tolvane {

namespace {

// Items are written with the schema's name among their attributes, as
// libsecret does by default.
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

// Items are found by (service, account) alone: GNOME Keyring cannot match the
// schema name of an item in a collection that has not been unlocked since the
// daemon started, and would report such an item as not there at all.
const SecretSchema* searchSchema() {
    static const SecretSchema value = [] {
        SecretSchema s = *schema();
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        return s;
    }();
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

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// A list of items from a search, each holding a reference.
struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

} // namespace

struct LibsecretStore::State : std::enable_shared_from_this<State> {
    glib::Object<GCancellable> cancellable{g_cancellable_new()};
    glib::Object<SecretService> service;
    glib::Object<SecretCollection> collection; // the default one, when there is one
    bool connectingService = false;
    bool findingDefault = false;
    bool unlocking = false;
    bool unlockWanted = false; // asked for before the service had answered
    bool usableBefore = false;
    std::function<void()> handler;

    ~State() {
        g_cancellable_cancel(cancellable.get());
        dropService();
    }

    // Whether reads and writes can go ahead now. Only cached state is read:
    // the proxies follow the service's own change signals.
    bool usable() const {
        if (!service || !collection)
            return false;
        glib::Owned<gchar> owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get())));
        return owner && !secret_collection_get_locked(collection.get());
    }

    // Tells the handler when the keychain has become usable since last seen.
    void update() {
        const bool now = usable();
        const bool became = now && !usableBefore;
        usableBefore = now;
        if (became && handler) {
            auto call = handler; // the handler may replace itself
            call();
        }
    }

    // Async callbacks hold the state weakly: the store may be gone when they run.
    gpointer callbackData() {
        return std::make_unique<std::weak_ptr<State>>(weak_from_this()).release();
    }
    static std::shared_ptr<State> fromCallbackData(gpointer data) {
        std::unique_ptr<std::weak_ptr<State>> held(static_cast<std::weak_ptr<State>*>(data));
        return held->lock();
    }

    void connect() {
        if (service || connectingService)
            return;
        connectingService = true;
        // OPEN_SESSION settles the transfer encryption now rather than inside
        // the first synchronous read; LOAD_COLLECTIONS keeps the collections'
        // proxies, and so their "Locked" property, up to date.
        secret_service_get(
            SecretServiceFlags(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
            cancellable.get(), &State::onService, callbackData());
    }

    static void onService(GObject*, GAsyncResult* result, gpointer data) {
        glib::ErrorSlot error;
        glib::Object<SecretService> found(secret_service_get_finish(result, error.receive()));
        auto self = fromCallbackData(data);
        if (!self)
            return;
        self->connectingService = false;
        if (!found) {
            // No service: unavailable until a later call tries again.
            self->unlockWanted = false;
            self->update();
            return;
        }
        self->service = std::move(found);
        g_signal_connect(self->service.get(), "g-signal", G_CALLBACK(&State::onServiceSignal),
                         self.get());
        g_signal_connect(self->service.get(), "notify::g-name-owner",
                         G_CALLBACK(&State::onOwnerChanged), self.get());
        self->findDefault();
    }

    void findDefault() {
        findingDefault = true;
        secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT,
                                    SECRET_COLLECTION_NONE, cancellable.get(), &State::onDefault,
                                    callbackData());
    }

    static void onDefault(GObject*, GAsyncResult* result, gpointer data) {
        glib::ErrorSlot error;
        glib::Object<SecretCollection> found(
            secret_collection_for_alias_finish(result, error.receive()));
        auto self = fromCallbackData(data);
        if (!self)
            return;
        self->findingDefault = false;
        if (!self->service)
            return; // the service went away meanwhile
        self->setCollection(std::move(found));
        if (std::exchange(self->unlockWanted, false))
            self->requestUnlock();
        self->update();
    }

    void setCollection(glib::Object<SecretCollection> next) {
        if (collection)
            g_signal_handlers_disconnect_by_data(collection.get(), this);
        collection = std::move(next);
        if (collection)
            g_signal_connect(collection.get(), "notify::locked", G_CALLBACK(&State::onLocked),
                             this);
    }

    void dropService() {
        setCollection(nullptr);
        if (service)
            g_signal_handlers_disconnect_by_data(service.get(), this);
        service.reset();
    }

    static void onLocked(GObject*, GParamSpec*, gpointer data) {
        static_cast<State*>(data)->update();
    }

    static void onServiceSignal(GDBusProxy*, gchar*, gchar* signal, GVariant*, gpointer data) {
        auto* self = static_cast<State*>(data);
        // A collection made or deleted may change what "default" names.
        if (std::strcmp(signal, "CollectionCreated") == 0 ||
            std::strcmp(signal, "CollectionDeleted") == 0)
            self->findDefault();
        else
            self->update();
    }

    static void onOwnerChanged(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<State*>(data);
        glib::Owned<gchar> owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(self->service.get())));
        if (owner)
            return;
        // The service went away, and with it the session that carries secrets:
        // start again from scratch when the keychain is next used.
        self->dropService();
        secret_service_disconnect();
        self->update();
    }

    void requestUnlock() {
        if (!service || findingDefault) {
            unlockWanted = true;
            connect();
            return;
        }
        if (unlocking || usable())
            return;
        unlocking = true;
        if (collection) {
            GList objects{};
            objects.data = collection.get();
            secret_service_unlock(service.get(), &objects, cancellable.get(), &State::onUnlocked,
                                  callbackData());
        } else {
            // No default collection at all: the service's prompt makes one.
            secret_collection_create(service.get(), "Default keyring", SECRET_COLLECTION_DEFAULT,
                                     SECRET_COLLECTION_CREATE_NONE, cancellable.get(),
                                     &State::onCreated, callbackData());
        }
    }

    static void onUnlocked(GObject* source, GAsyncResult* result, gpointer data) {
        glib::ErrorSlot error;
        GList* unlocked = nullptr;
        secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, error.receive());
        g_list_free_full(unlocked, g_object_unref);
        if (auto self = fromCallbackData(data)) {
            // A dismissed prompt changes nothing; an answered one has already
            // been seen through the collection's "Locked" property, or is now.
            self->unlocking = false;
            self->update();
        }
    }

    static void onCreated(GObject*, GAsyncResult* result, gpointer data) {
        glib::ErrorSlot error;
        glib::Object<SecretCollection> made(
            secret_collection_create_finish(result, error.receive()));
        if (auto self = fromCallbackData(data)) {
            self->unlocking = false;
            if (made && self->service)
                self->setCollection(std::move(made));
            self->update();
        }
    }
};

LibsecretStore::LibsecretStore() : state_(std::make_shared<State>()) {
    state_->connect();
}

LibsecretStore::~LibsecretStore() = default;

bool LibsecretStore::connecting() const {
    return state_->connectingService || state_->findingDefault;
}

bool LibsecretStore::available() {
    return state_->usable();
}

SecretLookup LibsecretStore::lookup(const std::string& service, const std::string& account) {
    if (!state_->usable()) {
        state_->connect(); // when there was no service before, there may be one now
        return {SecretStatus::unavailable, std::nullopt};
    }
    auto attrs = attributes(service, account);
    glib::ErrorSlot error;
    // No SECRET_SEARCH_UNLOCK: a locked item is found without its secret, and
    // nothing asks the user for a password.
    ItemList found;
    found.items = secret_service_search_sync(
        state_->service.get(), searchSchema(), attrs.get(),
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        error.receive());
    if (error)
        return {SecretStatus::unavailable, std::nullopt};
    bool lockedItem = false;
    for (GList* at = found.items; at; at = at->next) {
        auto* item = SECRET_ITEM(at->data);
        Value value(secret_item_get_secret(item));
        if (value) {
            gsize length = 0;
            const gchar* data = secret_value_get(value.get(), &length);
            return {SecretStatus::found, Bytes(data ? data : "", data ? length : 0)};
        }
        lockedItem = lockedItem || secret_item_get_locked(item);
    }
    // An item in some other collection that is locked may be the one.
    return {lockedItem ? SecretStatus::unavailable : SecretStatus::missing, std::nullopt};
}

bool LibsecretStore::add(const std::string& service, const std::string& account,
                         const std::string& label, const Bytes& value) {
    // Not secret_service_store: on a locked collection it asks to unlock it,
    // and its synchronous form would wait for the member's answer.
    if (!state_->usable())
        return false;
    auto attrs = attributes(service, account);
    Value secret(secret_value_new(value.data(), gssize(value.size()), "application/octet-stream"));
    glib::ErrorSlot error;
    glib::Object<SecretItem> item(
        secret_item_create_sync(state_->collection.get(), schema(), attrs.get(), label.c_str(),
                                secret.get(), SECRET_ITEM_CREATE_NONE, nullptr, error.receive()));
    return item && !error;
}

bool LibsecretStore::remove(const std::string& service, const std::string& account) {
    if (!state_->usable())
        return false;
    auto attrs = attributes(service, account);
    glib::ErrorSlot error;
    ItemList found;
    found.items = secret_service_search_sync(state_->service.get(), searchSchema(), attrs.get(),
                                             SECRET_SEARCH_ALL, nullptr, error.receive());
    if (error)
        return false;
    bool removed = true;
    for (GList* at = found.items; at; at = at->next) {
        auto* item = SECRET_ITEM(at->data);
        // Deleting a locked item would need the member to unlock it first.
        if (secret_item_get_locked(item)) {
            removed = false;
            continue;
        }
        glib::ErrorSlot failed;
        if (!secret_item_delete_sync(item, nullptr, failed.receive()) || failed)
            removed = false;
    }
    return removed;
}

void LibsecretStore::requestUnlock() {
    state_->requestUnlock();
}

void LibsecretStore::setAvailabilityHandler(std::function<void()> handler) {
    state_->handler = std::move(handler);
}

} // namespace tolvane
