#include "storage/secrets.hpp"

#include "support/encoding.hpp"

#include <utility>
#include <vector>

namespace tolvane {

struct Secrets::Subscription::Listeners {
    std::map<std::uint64_t, std::function<void()>> byId;
    std::uint64_t next = 1;
    std::function<void()> handler;

    void notify() {
        // A listener may subscribe or unsubscribe others while being told;
        // only those still registered when their turn comes are called.
        std::vector<std::uint64_t> ids;
        for (const auto& [id, fn] : byId)
            ids.push_back(id);
        for (auto id : ids) {
            auto it = byId.find(id);
            if (it != byId.end()) {
                auto fn = it->second; // survives its own unsubscription
                fn();
            }
        }
        if (auto fn = handler)
            fn();
    }
};

Secrets::Subscription& Secrets::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        listeners_ = std::move(other.listeners_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Secrets::Subscription::reset() {
    if (auto listeners = listeners_.lock())
        listeners->byId.erase(id_);
    listeners_.reset();
    id_ = 0;
}

Secrets::Secrets(SecretStore& store) : store_(store), listeners_(std::make_shared<Listeners>()) {
    // The keychain holds the listeners, not this object, so the handler stays
    // valid whichever of the two goes first.
    store_.setAvailabilityHandler([listeners = listeners_] { listeners->notify(); });
}

Secrets::Subscription Secrets::onAvailable(std::function<void()> listener) {
    auto id = listeners_->next++;
    listeners_->byId.emplace(id, std::move(listener));
    return Subscription(listeners_, id);
}

void Secrets::setAvailabilityHandler(std::function<void()> handler) {
    listeners_->handler = std::move(handler);
}

std::optional<Bytes> Secrets::get(std::string_view key) const {
    return lookup(key).value;
}

SecretLookup Secrets::lookup(std::string_view key) const {
    return store_.lookup(std::string(service), std::string(key));
}

bool Secrets::set(std::string_view key, const std::optional<Bytes>& value) {
    const std::string account(key);
    // A missing item is no failure, but one that is still there is: the
    // caller must learn that, say, a sign-out left the token behind.
    if (!store_.remove(std::string(service), account))
        return false;
    if (!value)
        return true;
    return store_.add(std::string(service), account, label(key), *value);
}

std::optional<std::string> Secrets::string(std::string_view key) const {
    auto bytes = get(key);
    if (!bytes || !isValidUtf8(*bytes))
        return std::nullopt;
    return bytes;
}

bool Secrets::setString(std::string_view key, const std::optional<std::string>& value) {
    return set(key, value);
}

} // namespace tolvane
