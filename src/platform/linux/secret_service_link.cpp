#include "platform/linux/glib_log.hpp"
#include "platform/linux/libsecret_state.hpp"

#include <cstring>

namespace tolvane {

// Only cached state is read: the proxies follow the service's own change signals.
bool LibsecretStore::State::usable() const {
    if (!service || !collection)
        return false;
    glib::Owned<gchar> owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get())));
    return owner && !secret_collection_get_locked(collection.get());
}

void LibsecretStore::State::connect() {
    if (service || connectingService)
        return;
    connectingService = true;
    // OPEN_SESSION settles the transfer encryption now rather than inside
    // the first read; LOAD_COLLECTIONS keeps the collections' proxies, and
    // so their "Locked" property, up to date.
    serviceCall_ = glib::Call(
        [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_get(
                SecretServiceFlags(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
                cancellable, done, data);
        },
        [this](GObject*, GAsyncResult* result) {
            glib::ErrorSlot error;
            glib::Object<SecretService> found(secret_service_get_finish(result, error.receive()));
            if (!found)
                logFailure("keyring", "no Secret Service to keep the keys", error);
            serviceFound(std::move(found));
        });
}

void LibsecretStore::State::serviceFound(glib::Object<SecretService> found) {
    connectingService = false;
    if (!found) {
        // No service: unavailable until a later call tries again.
        unlockWanted = false;
        update();
        return;
    }
    service = std::move(found);
    serviceSignals_.add<void(GDBusProxy*, gchar*, gchar*, GVariant*)>(
        service.get(), "g-signal", [this](GDBusProxy*, gchar*, gchar* signal, GVariant*) {
            // A collection made or deleted may change what "default" names.
            if (std::strcmp(signal, "CollectionCreated") == 0 ||
                std::strcmp(signal, "CollectionDeleted") == 0)
                findDefault();
            else
                update();
        });
    serviceSignals_.add<void(GObject*, GParamSpec*)>(
        service.get(), "notify::g-name-owner", [this](GObject*, GParamSpec*) { ownerChanged(); });
    followChanges();
    findDefault();
}

// Items made, changed or deleted by anyone in any collection, and collections
// locked or unlocked, call for the items to be loaded again.
void LibsecretStore::State::followChanges() {
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
    const gchar* name = g_dbus_proxy_get_name(G_DBUS_PROXY(service.get()));
    auto subscribe = [&](const char* interface, const char* member, const char* arg0) {
        const guint id = g_dbus_connection_signal_subscribe(
            bus, name, interface, member, nullptr, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) {
                if (auto self = peekCallbackData(data)) {
                    self->loadWanted = true;
                    self->pump();
                }
            },
            callbackData(), &State::dropCallbackData);
        changes.push_back(std::make_unique<secrets::SignalSubscription>(bus, id));
    };
    subscribe("org.freedesktop.Secret.Collection", nullptr, nullptr);
    subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged",
              "org.freedesktop.Secret.Collection");
}

void LibsecretStore::State::findDefault() {
    findingDefault = true;
    SecretService* from = service.get();
    defaultCall_ = glib::Call(
        [from](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_collection_for_alias(from, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                        cancellable, done, data);
        },
        [this](GObject*, GAsyncResult* result) {
            glib::ErrorSlot error;
            glib::Object<SecretCollection> found(
                secret_collection_for_alias_finish(result, error.receive()));
            if (error)
                logFailure("keyring", "the default keyring could not be found", error);
            findingDefault = false;
            if (!service)
                return; // the service went away meanwhile
            setCollection(std::move(found));
            if (std::exchange(unlockWanted, false))
                requestUnlock();
            update();
        });
}

void LibsecretStore::State::setCollection(glib::Object<SecretCollection> next) {
    collectionSignals_.clear();
    collection = std::move(next);
    if (collection)
        collectionSignals_.add<void(GObject*, GParamSpec*)>(
            collection.get(), "notify::locked", [this](GObject*, GParamSpec*) { update(); });
}

void LibsecretStore::State::dropService() {
    setCollection(nullptr);
    changes.clear();
    serviceSignals_.clear();
    service.reset();
}

void LibsecretStore::State::ownerChanged() {
    glib::Owned<gchar> owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get())));
    if (owner)
        return;
    // The service went away, and with it the session that carries secrets:
    // start again from scratch when the keychain is next used. Writes not
    // made yet wait for it.
    dropService();
    secret_service_disconnect();
    update();
}

void LibsecretStore::State::requestUnlock() {
    if (!service || findingDefault) {
        unlockWanted = true;
        connect();
        return;
    }
    if (unlocking || usable())
        return;
    unlocking = true;
    SecretService* to = service.get();
    if (collection) {
        SecretCollection* locked = collection.get();
        unlockCall_ = glib::Call(
            [to, locked](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                GList objects{};
                objects.data = locked;
                secret_service_unlock(to, &objects, cancellable, done, data);
            },
            [this](GObject* source, GAsyncResult* result) {
                glib::ErrorSlot error;
                GList* unlocked = nullptr;
                secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked,
                                             error.receive());
                if (error)
                    logFailure("keyring", "the keyring was not unlocked", error);
                g_list_free_full(unlocked, g_object_unref);
                // A dismissed prompt changes nothing; an answered one has
                // already been seen through the collection's "Locked"
                // property, or is now.
                unlocking = false;
                update();
            });
    } else {
        // No default collection at all: the service's prompt makes one.
        unlockCall_ = glib::Call(
            [to](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_collection_create(to, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_CREATE_NONE, cancellable, done, data);
            },
            [this](GObject*, GAsyncResult* result) {
                glib::ErrorSlot error;
                glib::Object<SecretCollection> made(
                    secret_collection_create_finish(result, error.receive()));
                if (!made)
                    logFailure("keyring", "no default keyring could be made", error);
                unlocking = false;
                if (made && service)
                    setCollection(std::move(made));
                update();
            });
    }
}

} // namespace tolvane
