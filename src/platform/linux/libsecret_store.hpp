#pragma once
#include "platform/secret_store.hpp"

#include <memory>

namespace tolvane {

// Keychain items in the Secret Service (GNOME Keyring, KWallet) through
// libsecret: one item per (service, account), written to the default
// collection.
//
// Nothing here waits on the user or on a service that is starting: the
// connection is made in the background on the GLib main context that is
// current when the store is made, and until it stands the keychain reads as
// unavailable. Reads, writes and deletes are made only while the default
// collection is unlocked; otherwise they answer unavailable or false at once,
// without a D-Bus call, so that GNOME Keyring never gets the chance to raise
// its unlock prompt under a synchronous call. `requestUnlock` starts that
// prompt asynchronously instead. The availability handler runs on the main
// context whenever the collection turns usable: when the connection first
// stands with it unlocked, and each time it is unlocked later.
class LibsecretStore final : public SecretStore {
public:
    LibsecretStore();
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

    // Whether the service has not answered yet (connecting, or looking up its
    // default collection). For start-up code and tests that want to wait.
    bool connecting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tolvane
