/*
 * Answers lookups from the items State holds in memory, without waiting for the keyring. `add` and
 * `remove` change those items at once, queue the same change as a write and let `pump` carry it to
 * the service. Until the items of a service are ready, all three refuse and queue nothing.
 * `settle` is the one method that blocks, until the queue has drained or cannot move.
 */
#include "platform/linux/libsecret_store.hpp"

#include "platform/linux/libsecret_state.hpp"

#include <utility>

namespace tolvane {

using secrets::Accounts;

LibsecretStore::LibsecretStore(std::vector<std::string> services)
    : state_(std::make_shared<State>(std::move(services))) {
    // Called once a shared_ptr owns the state; before that, `callbackData` could only hand out
    // empty weak pointers.
    state_->connect();
}

LibsecretStore::~LibsecretStore() = default;

// A usable collection whose items are still loading counts as connecting, so this and `available`
// are not true together.
bool LibsecretStore::connecting() const {
    return state_->connectingService || state_->findingDefault ||
           (state_->usable() && !state_->loaded());
}

bool LibsecretStore::available() {
    return state_->usable() && state_->loaded();
}

SecretLookup LibsecretStore::lookup(const std::string& service, const std::string& account) {
    const Accounts* accounts = state_->ready(service);
    // Unavailable means that nobody can tell yet; missing, below, means that the loaded items lack
    // the account.
    if (!accounts)
        return {SecretStatus::unavailable, std::nullopt};
    auto it = accounts->find(account);
    return it == accounts->end() ? SecretLookup{SecretStatus::missing, std::nullopt}
                                 : secrets::answer(it->second);
}

bool LibsecretStore::add(const std::string& service, const std::string& account,
                         const std::string& label, const Bytes& value) {
    Accounts* accounts = state_->ready(service);
    if (!accounts)
        return false;
    secrets::Write write{service, account, secrets::Write::Addition{label, value}, false};
    // Applied before the write is queued, so a lookup straight after `add` already sees the new
    // value. `[]` makes the entry for a new account.
    secrets::applyWrite((*accounts)[account], write);
    state_->writes.push_back(std::move(write));
    state_->pump();
    return true;
}

bool LibsecretStore::remove(const std::string& service, const std::string& account) {
    Accounts* accounts = state_->ready(service);
    if (!accounts)
        return false;
    // A write with no Addition is a removal.
    secrets::Write write{service, account, std::nullopt, false};
    // Items of the account that are locked stay: false, as the caller must
    // learn that something is left. The others are deleted all the same.
    write.mustEmpty = secrets::applyWrite((*accounts)[account], write);
    // Read now, as the write is moved into the queue next.
    const bool emptied = write.mustEmpty;
    state_->writes.push_back(std::move(write));
    state_->pump();
    return emptied;
}

// Runs the context on the calling thread, so its other sources are dispatched meanwhile too.
// Returns false if work is left when the limit passes or the keyring is locked.
bool LibsecretStore::settle(std::chrono::milliseconds limit) {
    State& s = *state_;
    bool expired = false;
    // Wakes the blocking iteration below even if nothing else happens. It is destroyed on return,
    // so it cannot write to `expired` after that.
    secrets::Source timer(g_timeout_source_new(guint(limit.count())));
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
