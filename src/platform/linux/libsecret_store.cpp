#include "platform/linux/libsecret_store.hpp"

#include "platform/linux/glib_ptr.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// The table borrows the strings; libsecret copies them into the call at once.
glib::HashTable attributes(const std::string& service, const std::string* account = nullptr) {
    glib::HashTable table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    if (account)
        g_hash_table_insert(table.get(), const_cast<char*>("account"),
                            const_cast<char*>(account->c_str()));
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

struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using Context = std::unique_ptr<GMainContext, ContextUnref>;

// A source attached to a context, taken off it when this goes.
struct SourceDestroy {
    void operator()(GSource* s) const {
        g_source_destroy(s);
        g_source_unref(s);
    }
};
using Source = std::unique_ptr<GSource, SourceDestroy>;

// A D-Bus signal subscription, ended when this goes.
class SignalSubscription {
public:
    SignalSubscription(GDBusConnection* bus, guint id)
        : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), id_(id) {}
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;
    ~SignalSubscription() { g_dbus_connection_signal_unsubscribe(bus_.get(), id_); }

private:
    glib::Object<GDBusConnection> bus_;
    guint id_;
};

// One item as loaded: its secret, when it could be read.
struct Item {
    std::optional<Bytes> value;
    bool locked = false;
};
using Items = std::vector<Item>;               // the newest first
using Accounts = std::map<std::string, Items>; // one service's items by account

// A write accepted and not yet made: an item to add, or (none) the removal of
// every item of (service, account).
struct Write {
    struct Addition {
        std::string label;
        Bytes value;
    };
    std::string service;
    std::string account;
    std::optional<Addition> addition;
    // A removal the caller was told left nothing: an item found locked when
    // it runs makes it fail, to be tried again, rather than be left behind.
    bool mustEmpty = false;
};

// What a write does to the items known; true when nothing of the account is
// left that it should have removed.
bool applyWrite(Items& items, const Write& write) {
    if (write.addition) {
        items.insert(items.begin(), Item{write.addition->value, false});
        return true;
    }
    // A locked item cannot be deleted without the member unlocking it.
    std::erase_if(items, [](const Item& item) { return !item.locked; });
    return items.empty();
}

SecretLookup answer(const Items& items) {
    bool lockedItem = false;
    for (const auto& item : items) {
        if (item.value)
            return {SecretStatus::found, item.value};
        lockedItem = lockedItem || item.locked;
    }
    // An item in some other collection that is locked may be the one.
    return {lockedItem ? SecretStatus::unavailable : SecretStatus::missing, std::nullopt};
}

// A write that failed is tried again after this, while the keyring stays usable.
constexpr guint retryMilliseconds = 2000;

} // namespace

struct LibsecretStore::State : std::enable_shared_from_this<State> {
    Context context{g_main_context_ref_thread_default()};
    glib::Object<GCancellable> cancellable{g_cancellable_new()};
    glib::Object<SecretService> service;
    glib::Object<SecretCollection> collection; // the default one, when there is one
    std::vector<std::unique_ptr<SignalSubscription>> changes;
    bool connectingService = false;
    bool findingDefault = false;
    bool unlocking = false;
    bool unlockWanted = false; // asked for before the service had answered
    std::function<void()> handler;

    // The services whose items are kept, and those loaded since the
    // collection last turned usable.
    std::set<std::string> services;
    std::map<std::string, Accounts> known;
    // Writes waiting, the one under way first.
    std::deque<Write> writes;
    bool busy = false;       // a load or a write is waiting for the service
    bool loadWanted = false; // the items may have changed since loaded
    bool paused = false;     // the last load or write failed: tried again later
    std::uint64_t epoch = 0; // counts the collection's turns between usable and not
    std::uint64_t loadEpoch = 0;
    std::map<std::string, Accounts> loading;
    std::vector<std::string> toLoad;
    std::vector<glib::Object<SecretItem>> deleting; // by the removal under way
    Source retry;
    bool usableSeen = false;
    bool availableSeen = false;

    explicit State(std::vector<std::string> names) : services(names.begin(), names.end()) {}

    ~State() {
        g_cancellable_cancel(cancellable.get());
        dropService();
    }

    // Whether the service can be asked now. Only cached state is read: the
    // proxies follow the service's own change signals.
    bool usable() const {
        if (!service || !collection)
            return false;
        glib::Owned<gchar> owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get())));
        return owner && !secret_collection_get_locked(collection.get());
    }

    bool loaded() const {
        return std::ranges::all_of(services, [&](const auto& s) { return known.contains(s); });
    }

    // The items of a service, when they can be answered from now.
    Accounts* ready(const std::string& name) {
        if (!usable()) {
            connect(); // when there was no service before, there may be one now
            return nullptr;
        }
        if (auto it = known.find(name); it != known.end())
            return &it->second;
        if (services.insert(name).second) {
            loadWanted = true;
            update();
        }
        return nullptr;
    }

    // Follows the collection's turns between usable and not, loads the items
    // when it has turned usable, and tells the handler once they are loaded.
    void update() {
        const bool nowUsable = usable();
        if (nowUsable != usableSeen) {
            usableSeen = nowUsable;
            ++epoch;
            // Whatever was loaded may have changed while the keyring was locked.
            known.clear();
            if (nowUsable) {
                loadWanted = true;
                paused = false;
                retry.reset();
            }
        }
        pump();
        const bool now = nowUsable && loaded();
        const bool became = now && !availableSeen;
        availableSeen = now;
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
    // The same, for callbacks that may run more than once and free it with this.
    static std::shared_ptr<State> peekCallbackData(gpointer data) {
        return static_cast<std::weak_ptr<State>*>(data)->lock();
    }
    static void dropCallbackData(gpointer data) {
        std::unique_ptr<std::weak_ptr<State>> held(static_cast<std::weak_ptr<State>*>(data));
    }

    // Starts the next load or write, one at a time, while the keyring is usable.
    void pump() {
        if (busy || paused || !usable())
            return;
        if (loadWanted)
            load();
        else if (!writes.empty())
            writeNext();
    }

    // Stops until the retry, or until the keyring next turns usable.
    void failed() {
        busy = false;
        paused = true;
        if (!usable())
            return;
        retry.reset(g_timeout_source_new(retryMilliseconds));
        g_source_set_callback(retry.get(), &State::onRetry, callbackData(),
                              &State::dropCallbackData);
        g_source_attach(retry.get(), context.get());
    }

    static gboolean onRetry(gpointer data) {
        if (auto self = peekCallbackData(data)) {
            self->paused = false;
            self->pump();
        }
        return G_SOURCE_REMOVE;
    }

    // Loads every item of the services kept, one service after the other.
    // No SECRET_SEARCH_UNLOCK: a locked item is found without its secret, and
    // nothing asks the user for a password.
    void load() {
        loadWanted = false;
        busy = true;
        loadEpoch = epoch;
        loading.clear();
        toLoad.assign(services.begin(), services.end());
        loadNext();
    }

    void loadNext() {
        if (toLoad.empty()) {
            finishLoad(std::move(loading));
            return;
        }
        auto attrs = attributes(toLoad.back());
        secret_service_search(service.get(), searchSchema(), attrs.get(),
                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                              cancellable.get(), &State::onSearched, callbackData());
    }

    static void onSearched(GObject* source, GAsyncResult* result, gpointer data) {
        glib::ErrorSlot error;
        ItemList found;
        found.items = secret_service_search_finish(SECRET_SERVICE(source), result, error.receive());
        auto self = fromCallbackData(data);
        if (!self)
            return;
        if (error) {
            self->loadWanted = true;
            self->failed();
            return;
        }
        Accounts& accounts = self->loading[self->toLoad.back()];
        for (GList* at = found.items; at; at = at->next) {
            auto* item = SECRET_ITEM(at->data);
            glib::HashTable attrs(secret_item_get_attributes(item));
            const auto* account =
                static_cast<const char*>(g_hash_table_lookup(attrs.get(), "account"));
            if (!account)
                continue;
            Item kept{std::nullopt, bool(secret_item_get_locked(item))};
            if (Value value{secret_item_get_secret(item)}) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value.get(), &length);
                kept.value = Bytes(bytes ? bytes : "", bytes ? length : 0);
            }
            accounts[account].push_back(std::move(kept));
        }
        self->toLoad.pop_back();
        self->loadNext();
    }

    void finishLoad(std::map<std::string, Accounts> items) {
        busy = false;
        if (loadEpoch != epoch) {
            // Loaded across a lock: the load of the new turn follows.
            pump();
            return;
        }
        // What the keyring holds, with the writes not yet made over it.
        known = std::move(items);
        for (const auto& write : writes)
            if (auto it = known.find(write.service); it != known.end())
                applyWrite(it->second[write.account], write);
        update();
    }

    void writeNext() {
        busy = true;
        const Write& write = writes.front();
        auto attrs = attributes(write.service, &write.account);
        if (write.addition) {
            // Not secret_service_store: on a locked collection it asks to unlock it.
            const Bytes& bytes = write.addition->value;
            Value secret(
                secret_value_new(bytes.data(), gssize(bytes.size()), "application/octet-stream"));
            secret_item_create(collection.get(), schema(), attrs.get(),
                               write.addition->label.c_str(), secret.get(), SECRET_ITEM_CREATE_NONE,
                               cancellable.get(), &State::onCreated, callbackData());
        } else {
            secret_service_search(service.get(), searchSchema(), attrs.get(), SECRET_SEARCH_ALL,
                                  cancellable.get(), &State::onFoundToDelete, callbackData());
        }
    }

    void written() {
        busy = false;
        writes.pop_front();
        pump();
    }

    static void onCreated(GObject*, GAsyncResult* result, gpointer data) {
        glib::ErrorSlot error;
        glib::Object<SecretItem> made(secret_item_create_finish(result, error.receive()));
        if (auto self = fromCallbackData(data)) {
            if (made && !error)
                self->written();
            else
                self->failed();
        }
    }

    static void onFoundToDelete(GObject* source, GAsyncResult* result, gpointer data) {
        glib::ErrorSlot error;
        ItemList found;
        found.items = secret_service_search_finish(SECRET_SERVICE(source), result, error.receive());
        auto self = fromCallbackData(data);
        if (!self)
            return;
        if (error) {
            self->failed();
            return;
        }
        self->deleting.clear();
        for (GList* at = found.items; at; at = at->next) {
            auto* item = SECRET_ITEM(at->data);
            if (!secret_item_get_locked(item))
                self->deleting.emplace_back(SECRET_ITEM(g_object_ref(item)));
            else if (self->writes.front().mustEmpty) {
                self->failed();
                return;
            }
        }
        self->deleteNext();
    }

    void deleteNext() {
        if (deleting.empty()) {
            written();
            return;
        }
        secret_item_delete(deleting.back().get(), cancellable.get(), &State::onDeleted,
                           callbackData());
    }

    static void onDeleted(GObject* source, GAsyncResult* result, gpointer data) {
        glib::ErrorSlot error;
        const bool deleted =
            secret_item_delete_finish(SECRET_ITEM(source), result, error.receive());
        auto self = fromCallbackData(data);
        if (!self)
            return;
        if (!deleted || error) {
            self->failed();
            return;
        }
        self->deleting.pop_back();
        self->deleteNext();
    }

    // Nothing is left to write, and no change announced is left to load.
    bool settled() const { return writes.empty() && !busy && !(loadWanted && usable()); }

    void connect() {
        if (service || connectingService)
            return;
        connectingService = true;
        // OPEN_SESSION settles the transfer encryption now rather than inside
        // the first read; LOAD_COLLECTIONS keeps the collections' proxies, and
        // so their "Locked" property, up to date.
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
        self->followChanges();
        self->findDefault();
    }

    // Items made, changed or deleted by anyone in any collection, and
    // collections locked or unlocked, call for the items to be loaded again.
    void followChanges() {
        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
        const gchar* name = g_dbus_proxy_get_name(G_DBUS_PROXY(service.get()));
        auto subscribe = [&](const char* interface, const char* member, const char* arg0) {
            const guint id = g_dbus_connection_signal_subscribe(
                bus, name, interface, member, nullptr, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                &State::onChanged, callbackData(), &State::dropCallbackData);
            changes.push_back(std::make_unique<SignalSubscription>(bus, id));
        };
        subscribe("org.freedesktop.Secret.Collection", nullptr, nullptr);
        subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged",
                  "org.freedesktop.Secret.Collection");
    }

    static void onChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, gpointer data) {
        if (auto self = peekCallbackData(data)) {
            self->loadWanted = true;
            self->pump();
        }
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
        changes.clear();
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
        // start again from scratch when the keychain is next used. Writes not
        // made yet wait for it.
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
                                     &State::onCollectionCreated, callbackData());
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

    static void onCollectionCreated(GObject*, GAsyncResult* result, gpointer data) {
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

LibsecretStore::LibsecretStore(std::vector<std::string> services)
    : state_(std::make_shared<State>(std::move(services))) {
    state_->connect();
}

LibsecretStore::~LibsecretStore() = default;

bool LibsecretStore::connecting() const {
    return state_->connectingService || state_->findingDefault ||
           (state_->usable() && !state_->loaded());
}

bool LibsecretStore::available() {
    return state_->usable() && state_->loaded();
}

SecretLookup LibsecretStore::lookup(const std::string& service, const std::string& account) {
    const Accounts* accounts = state_->ready(service);
    if (!accounts)
        return {SecretStatus::unavailable, std::nullopt};
    auto it = accounts->find(account);
    return it == accounts->end() ? SecretLookup{SecretStatus::missing, std::nullopt}
                                 : answer(it->second);
}

bool LibsecretStore::add(const std::string& service, const std::string& account,
                         const std::string& label, const Bytes& value) {
    Accounts* accounts = state_->ready(service);
    if (!accounts)
        return false;
    Write write{service, account, Write::Addition{label, value}, false};
    applyWrite((*accounts)[account], write);
    state_->writes.push_back(std::move(write));
    state_->pump();
    return true;
}

bool LibsecretStore::remove(const std::string& service, const std::string& account) {
    Accounts* accounts = state_->ready(service);
    if (!accounts)
        return false;
    Write write{service, account, std::nullopt, false};
    // Items of the account that are locked stay: false, as the caller must
    // learn that something is left. The others are deleted all the same.
    write.mustEmpty = applyWrite((*accounts)[account], write);
    const bool emptied = write.mustEmpty;
    state_->writes.push_back(std::move(write));
    state_->pump();
    return emptied;
}

bool LibsecretStore::settle(std::chrono::milliseconds limit) {
    State& s = *state_;
    bool expired = false;
    Source timer(g_timeout_source_new(guint(limit.count())));
    g_source_set_callback(
        timer.get(),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer.get(), s.context.get());
    while (!s.settled() && !expired) {
        // Locked, with nothing under way: nothing moves until the member unlocks.
        if (!s.busy && !s.usable() && !connecting())
            break;
        g_main_context_iteration(s.context.get(), TRUE);
    }
    return s.settled();
}

void LibsecretStore::requestUnlock() {
    state_->requestUnlock();
}

void LibsecretStore::setAvailabilityHandler(std::function<void()> handler) {
    state_->handler = std::move(handler);
}

} // namespace tolvane
