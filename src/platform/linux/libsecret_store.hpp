#pragma once
#include "platform/secret_store.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

// Keychain items in the Secret Service (GNOME Keyring, KWallet) through
// libsecret: one item per (service, account), written to the default
// collection.
//
// No call here waits on the Secret Service, so that a keyring daemon that
// hangs cannot freeze the window: everything runs in the background on the
// GLib main context that is current when the store is made. The connection is
// made first; once the default collection is unlocked, the items of the
// services named here are loaded, and only then does the keychain read as
// available (a service not named is loaded on first use, and is unavailable
// until then). Lookups answer from what was loaded. Adds and removes change it
// at once and are written behind, one at a time and in order; one that fails
// (the keyring locked meanwhile, the daemon gone or not answering) is tried
// again later, and at the latest when the keyring is next usable, so that the
// keyring catches up. Changes that other programs make are followed through
// the service's signals and loaded again.
//
// Reads, writes and deletes are answered only while the default collection is
// unlocked; otherwise they answer unavailable or false at once, and nothing
// is asked of the service that could raise GNOME Keyring's unlock prompt.
// `requestUnlock` starts that prompt asynchronously instead. The availability
// handler runs on the main context whenever the keychain turns usable: when
// the items are first loaded, and each time they are loaded again after an
// unlock.
class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::vector<std::string> services = {"org.tolvane.mac"});
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    SecretLookup lookup(const std::string& service, const std::string& account) override;
    bool add(const std::string& service, const std::string& account, const std::string& label,
             const Bytes& value) override;
    bool remove(const std::string& service, const std::string& account) override;
    bool available() override;
    void requestUnlock() override;
    void setAvailabilityHandler(std::function<void()> handler) override;

    // Whether the service has not answered yet (connecting, looking up its
    // default collection, loading the items). For start-up code and tests
    // that want to wait.
    bool connecting() const;

    // Runs the store's main context until every write accepted so far has
    // reached the keyring (and changes it announced are loaded), or `limit`
    // has passed; stops early when nothing can move, the keyring being
    // locked. True when nothing is left to write. Before the process ends,
    // and for tests that look at the keyring from outside.
    bool settle(std::chrono::milliseconds limit);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tolvane
