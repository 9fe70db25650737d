#pragma once
#include "platform/secret_store.hpp"

namespace tolvane {

// Keychain items in the Secret Service (GNOME Keyring, KWallet) through
// libsecret: one item per (service, account), in the default collection.
// Calls never prompt: a locked collection or a missing service reads as
// unavailable and writes as false.
class LibsecretStore final : public SecretStore {
public:
    SecretLookup lookup(const std::string& service, const std::string& account) override;
    bool add(const std::string& service, const std::string& account, const std::string& label,
             const Bytes& value) override;
    bool remove(const std::string& service, const std::string& account) override;
    bool available() override;
    void requestUnlock() override;
    void setAvailabilityHandler(std::function<void()> handler) override;

private:
    std::function<void()> availabilityHandler_;
};

} // namespace tolvane
