/*
 * Keeps a copy in memory of the keyring items of the wanted services and carries queued writes to
 * the keyring, one asynchronous job at a time. update() reacts when the keyring turns usable or
 * unusable, and pump() starts the next job, a load before a write. A job ends in finishLoad(),
 * written() or failed(), which clear busy; failed() also pauses the work. The epoch changes with
 * each turn of usability, so a load that ran across one can be told apart and dropped.
 */
#include "platform/linux/glib_log.hpp"
#include "platform/linux/libsecret_state.hpp"

#include <algorithm>

namespace tolvane {

namespace {
// A write that failed is tried again after this, while the keyring stays usable.
constexpr guint retryMilliseconds = 2000;
} // namespace

using secrets::Accounts;

// Also true when no service has been asked for yet, so a usable keyring then counts as loaded.
bool LibsecretStore::State::loaded() const {
    return std::ranges::all_of(services, [&](const auto& s) { return known.contains(s); });
}

Accounts* LibsecretStore::State::ready(const std::string& name) {
    if (!usable()) {
        connect(); // when there was no service before, there may be one now
        return nullptr;
    }
    if (auto it = known.find(name); it != known.end())
        return &it->second;
    // Only the first request for a service starts a load; later ones find it in the set and just
    // wait. Null therefore means "not known yet", not "no accounts".
    if (services.insert(name).second) {
        loadWanted = true;
        update();
    }
    return nullptr;
}

void LibsecretStore::State::update() {
    const bool nowUsable = usable();
    if (nowUsable != usableSeen) {
        usableSeen = nowUsable;
        // A running load keeps the number it started with. If it began at 3 and the keyring was
        // locked and unlocked since, epoch is 5 and finishLoad() drops the result.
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
    // Stored before the handler runs, so a handler that leads back into update() does not set
    // itself off again.
    availableSeen = now;
    if (became && handler) {
        auto call = handler; // the handler may replace itself
        call();
    }
}

void LibsecretStore::State::pump() {
    if (busy || paused || !usable())
        return;
    // Loads go first. The writes still queued are laid over the result in finishLoad(), so the
    // copy does not lose them.
    if (loadWanted)
        load();
    else if (!writes.empty())
        writeNext();
}

// Stops until the retry, or until the keyring next turns usable.
void LibsecretStore::State::failed() {
    busy = false;
    paused = true;
    // No timer is needed here: update() clears paused when the keyring turns usable.
    if (!usable())
        return;
    retry.reset(g_timeout_source_new(retryMilliseconds));
    g_source_set_callback(
        retry.get(),
        [](gpointer data) -> gboolean {
            if (auto self = peekCallbackData(data)) {
                self->paused = false;
                self->pump();
            }
            // The timer fires once; another failure passes through failed() again and makes a new
            // one.
            return G_SOURCE_REMOVE;
        },
        callbackData(), &State::dropCallbackData);
    g_source_attach(retry.get(), context.get());
}

// Loads every item of the services kept, one service after the other. No
// SECRET_SEARCH_UNLOCK: a locked item is found without its secret, and
// nothing asks the user for a password.
void LibsecretStore::State::load() {
    // Cleared before the work starts, so that a change signalled during this load sets it again
    // and brings another load afterwards.
    loadWanted = false;
    busy = true;
    loadEpoch = epoch;
    loading.clear();
    toLoad.assign(services.begin(), services.end());
    loadNext();
}

void LibsecretStore::State::loadNext() {
    if (toLoad.empty()) {
        finishLoad(std::move(loading));
        return;
    }
    SecretService* from = service.get();
    // The start function below borrows this local string, so it has to run before loadNext()
    // returns. The completion function captures only the state.
    const std::string name = toLoad.back();
    workCall_ = glib::Call(
        [from, &name](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            auto attrs = secrets::attributes(name);
            secret_service_search(from, secrets::searchSchema(), attrs.get(),
                                  SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                  cancellable, done, data);
        },
        [this](GObject* source, GAsyncResult* result) { searched(source, result); });
}

void LibsecretStore::State::searched(GObject* source, GAsyncResult* result) {
    glib::ErrorSlot error;
    secrets::ItemList found;
    found.items = secret_service_search_finish(SECRET_SERVICE(source), result, error.receive());
    if (error) {
        logFailure("keyring", "the app's keys could not be read", error);
        // The next try starts over with every service, since load() empties what was gathered so
        // far.
        loadWanted = true;
        failed();
        return;
    }
    // The name stays at the back of toLoad until its answer is in. Indexing makes an entry even
    // when nothing was found, which is what lets loaded() count a service without items.
    secrets::addFound(loading[toLoad.back()], found.items);
    toLoad.pop_back();
    loadNext();
}

void LibsecretStore::State::finishLoad(std::map<std::string, Accounts> items) {
    busy = false;
    if (loadEpoch != epoch) {
        // Loaded across a lock: the load of the new turn follows.
        pump();
        return;
    }
    // What the keyring holds, with the writes not yet made over it.
    known = std::move(items);
    // Applied from the front of the queue, so an addition followed by a removal ends as removed.
    // Writes already made have left the queue and are part of what was loaded.
    for (const auto& write : writes)
        if (auto it = known.find(write.service); it != known.end())
            secrets::applyWrite(it->second[write.account], write);
    // Starts the next job and, if every service is now known, tells the handler.
    update();
}

void LibsecretStore::State::writeNext() {
    busy = true;
    // The write stays at the front until written() pops it, so a failure leaves it in place for
    // the retry.
    const secrets::Write& write = writes.front();
    auto attrs = secrets::attributes(write.service, &write.account);
    if (write.addition) {
        // Not secret_service_store: on a locked collection it asks to unlock it.
        const Bytes& bytes = write.addition->value;
        secrets::Value secret(
            secret_value_new(bytes.data(), gssize(bytes.size()), "application/octet-stream"));
        SecretCollection* into = collection.get();
        workCall_ = glib::Call(
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                // Without the replace flag, an older item with the same attributes stays in the
                // keyring, just as applyWrite() keeps it behind the new one in memory.
                secret_item_create(into, secrets::schema(), attrs.get(),
                                   write.addition->label.c_str(), secret.get(),
                                   SECRET_ITEM_CREATE_NONE, cancellable, done, data);
            },
            [this](GObject*, GAsyncResult* result) {
                glib::ErrorSlot error;
                glib::Object<SecretItem> made(secret_item_create_finish(result, error.receive()));
                if (made && !error) {
                    written();
                } else {
                    logFailure("keyring", "a key could not be stored; trying again", error);
                    failed();
                }
            });
    } else {
        SecretService* from = service.get();
        workCall_ = glib::Call(
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                // Secrets are not loaded, as deleting needs only the items themselves.
                secret_service_search(from, secrets::searchSchema(), attrs.get(), SECRET_SEARCH_ALL,
                                      cancellable, done, data);
            },
            [this](GObject* source, GAsyncResult* result) { foundToDelete(source, result); });
    }
}

void LibsecretStore::State::written() {
    busy = false;
    writes.pop_front();
    pump();
}

void LibsecretStore::State::foundToDelete(GObject* source, GAsyncResult* result) {
    glib::ErrorSlot error;
    secrets::ItemList found;
    found.items = secret_service_search_finish(SECRET_SERVICE(source), result, error.receive());
    if (error) {
        logFailure("keyring", "a key to remove could not be found; trying again", error);
        failed();
        return;
    }
    deleting.clear();
    for (GList* at = found.items; at; at = at->next) {
        auto* item = SECRET_ITEM(at->data);
        // Deleting starts only after this loop, so a locked item that makes a mustEmpty removal
        // fail does so before anything is deleted. In other removals locked items are passed over.
        // The added reference keeps an item alive after the found list is freed.
        if (!secret_item_get_locked(item))
            deleting.emplace_back(SECRET_ITEM(g_object_ref(item)));
        else if (writes.front().mustEmpty) {
            failed();
            return;
        }
    }
    deleteNext();
}

void LibsecretStore::State::deleteNext() {
    // Also reached at once when the search found nothing to delete, which counts as a removal
    // made.
    if (deleting.empty()) {
        written();
        return;
    }
    SecretItem* item = deleting.back().get();
    workCall_ =
        glib::Call([item](GCancellable* cancellable, GAsyncReadyCallback done,
                          gpointer data) { secret_item_delete(item, cancellable, done, data); },
                   [this](GObject* source, GAsyncResult* result) {
                       glib::ErrorSlot error;
                       const bool deleted =
                           secret_item_delete_finish(SECRET_ITEM(source), result, error.receive());
                       if (!deleted || error) {
                           logFailure("keyring", "a key could not be removed; trying again", error);
                           // Items deleted so far stay deleted; the retry searches again and takes
                           // up only what is left.
                           failed();
                           return;
                       }
                       deleting.pop_back();
                       deleteNext();
                   });
}

} // namespace tolvane
