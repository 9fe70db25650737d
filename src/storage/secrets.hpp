#pragma once
#include "platform/secret_store.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The app's three keychain items ("site-session", "offline-key", "rsa-private"),
// each one item of the service "org.tolvane.mac" with the key name as account.
// Nothing here throws. `get` and `set` answer absent or false whatever the
// reason; `lookup` and `available` let the store and the controller tell a
// missing item from a keychain that cannot answer now (locked, no service).
class Secrets {
public:
    static constexpr std::string_view service = "org.tolvane.mac";

    explicit Secrets(SecretStore& store) : store_(store) {}

    std::optional<Bytes> get(std::string_view key) const;
    SecretLookup lookup(std::string_view key) const;
    // Replaces the item: the old one is deleted first, then the new one added
    // (absent: only the delete). True on success; false when the old item
    // could not be deleted (it is then still there) or the new one not added.
    bool set(std::string_view key, const std::optional<Bytes>& value);
    // get, read as UTF-8; bytes that are not UTF-8 read as absent.
    std::optional<std::string> string(std::string_view key) const;
    bool setString(std::string_view key, const std::optional<std::string>& value);

    // The keychain's availability, its unlock request (asynchronous, the
    // desktop's own prompt) and the handler called when it becomes available.
    bool available() const { return store_.available(); }
    void requestUnlock() { store_.requestUnlock(); }
    void setAvailabilityHandler(std::function<void()> handler) {
        store_.setAvailabilityHandler(std::move(handler));
    }

    static std::string label(std::string_view key) { return "Tolvane (" + std::string(key) + ")"; }

private:
    SecretStore& store_;
};

} // namespace tolvane
