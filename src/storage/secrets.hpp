#pragma once
#include "platform/secret_store.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The app's three keychain items ("site-session", "offline-key", "rsa-private"),
// each one item of the service "org.tolvane.mac" with the key name as account.
// Nothing here throws. `get` and `set` answer absent or false whatever the
// reason; `lookup` and `available` let the store and the controller tell a
// missing item from a keychain that cannot answer now (locked, no service).
//
// The keychain port has one availability handler; Secrets takes it and passes
// each event on to every listener, so that the store and the controller both
// hear of an unlock. Make one Secrets per keychain: another one made over the
// same keychain takes the handler over.
class Secrets {
public:
    static constexpr std::string_view service = "org.tolvane.mac";

    // A listener's registration; the listener is dropped when this goes.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset();

    private:
        friend class Secrets;
        struct Listeners;
        Subscription(std::weak_ptr<Listeners> listeners, std::uint64_t id)
            : listeners_(std::move(listeners)), id_(id) {}
        std::weak_ptr<Listeners> listeners_;
        std::uint64_t id_ = 0;
    };

    explicit Secrets(SecretStore& store);

    std::optional<Bytes> get(std::string_view key) const;
    SecretLookup lookup(std::string_view key) const;
    // Replaces the item: the old one is deleted first, then the new one added
    // (absent: only the delete). True on success; false when the old item
    // could not be deleted (it is then still there) or the new one not added.
    bool set(std::string_view key, const std::optional<Bytes>& value);
    // get, read as UTF-8; bytes that are not UTF-8 read as absent.
    std::optional<std::string> string(std::string_view key) const;
    bool setString(std::string_view key, const std::optional<std::string>& value);

    // The keychain's availability and its unlock request (asynchronous, the
    // desktop's own prompt; the answer comes as an availability event).
    bool available() const { return store_.available(); }
    void requestUnlock() { store_.requestUnlock(); }
    // Adds a listener, called on the event loop each time the keychain becomes
    // available, for as long as the returned subscription lives.
    [[nodiscard]] Subscription onAvailable(std::function<void()> listener);
    // One more listener that is not unsubscribed but replaced: a new handler
    // takes the place of the previous one (an empty one removes it).
    void setAvailabilityHandler(std::function<void()> handler);

    static std::string label(std::string_view key) { return "Tolvane (" + std::string(key) + ")"; }

private:
    using Listeners = Subscription::Listeners;
    SecretStore& store_;
    std::shared_ptr<Listeners> listeners_;
};

} // namespace tolvane
