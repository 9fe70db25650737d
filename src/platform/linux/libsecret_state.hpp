#pragma once
#include "platform/linux/glib_async.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/linux/libsecret_store.hpp"
#include "platform/linux/secret_items.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

namespace secrets {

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

} // namespace secrets

// Everything the store knows, in two halves: the link to the Secret Service
// and its default collection (secret_service_link.cpp), and the items loaded
// from it with the writes waiting to reach it (secret_write_behind.cpp).
// Every call to the service is a glib::Call held here, so that none of their
// callbacks runs once the store is gone.
struct LibsecretStore::State : std::enable_shared_from_this<State> {
    explicit State(std::vector<std::string> names) : services(names.begin(), names.end()) {}
    ~State() { dropService(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    secrets::Context context{g_main_context_ref_thread_default()};
    std::function<void()> handler;

    // The link to the service.
    glib::Object<SecretService> service;
    glib::Object<SecretCollection> collection; // the default one, when there is one
    std::vector<std::unique_ptr<secrets::SignalSubscription>> changes;
    bool connectingService = false;
    bool findingDefault = false;
    bool unlocking = false;
    bool unlockWanted = false; // asked for before the service had answered

    // Whether the service can be asked now.
    bool usable() const;
    void connect();
    void requestUnlock();

    // The items, and the writes behind them. The services whose items are
    // kept, and those loaded since the collection last turned usable.
    std::set<std::string> services;
    std::map<std::string, secrets::Accounts> known;
    // Writes waiting, the one under way first.
    std::deque<secrets::Write> writes;
    bool busy = false;       // a load or a write is waiting for the service
    bool loadWanted = false; // the items may have changed since loaded
    bool paused = false;     // the last load or write failed: tried again later
    std::uint64_t epoch = 0; // counts the collection's turns between usable and not
    std::uint64_t loadEpoch = 0;
    std::map<std::string, secrets::Accounts> loading;
    std::vector<std::string> toLoad;
    std::vector<glib::Object<SecretItem>> deleting; // by the removal under way
    secrets::Source retry;
    bool usableSeen = false;
    bool availableSeen = false;

    bool loaded() const;
    // The items of a service, when they can be answered from now.
    secrets::Accounts* ready(const std::string& name);
    // Follows the collection's turns between usable and not, loads the items
    // when it has turned usable, and tells the handler once they are loaded.
    void update();
    // Starts the next load or write, one at a time, while the keyring is usable.
    void pump();
    // Nothing is left to write, and no change announced is left to load.
    bool settled() const { return writes.empty() && !busy && !(loadWanted && usable()); }

    // Callbacks that are not calls (a timer, bus signals) hold the state
    // weakly: the store may be gone when they run.
    gpointer callbackData() {
        return std::make_unique<std::weak_ptr<State>>(weak_from_this()).release();
    }
    static std::shared_ptr<State> peekCallbackData(gpointer data) {
        return static_cast<std::weak_ptr<State>*>(data)->lock();
    }
    static void dropCallbackData(gpointer data) {
        std::unique_ptr<std::weak_ptr<State>> held(static_cast<std::weak_ptr<State>*>(data));
    }

private:
    // secret_service_link.cpp
    void serviceFound(glib::Object<SecretService> found);
    void followChanges();
    void findDefault();
    void setCollection(glib::Object<SecretCollection> next);
    void dropService();
    void ownerChanged();

    // secret_write_behind.cpp
    void failed();
    void load();
    void loadNext();
    void searched(GObject* source, GAsyncResult* result);
    void finishLoad(std::map<std::string, secrets::Accounts> items);
    void writeNext();
    void written();
    void foundToDelete(GObject* source, GAsyncResult* result);
    void deleteNext();

    // The calls under way; last, so that they are cancelled first.
    glib::Call serviceCall_;
    glib::Call defaultCall_;
    glib::Call unlockCall_;
    glib::Call workCall_; // the load or write under way
    glib::Connections serviceSignals_;
    glib::Connections collectionSignals_;
};

} // namespace tolvane
