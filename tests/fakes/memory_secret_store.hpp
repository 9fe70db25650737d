#pragma once
#include "platform/secret_store.hpp"

#include <map>
#include <utility>

namespace tolvane::testing {

// A keychain in memory. `locked` makes it behave as a locked keychain: reads
// are unavailable and writes false; `unlock()` opens it and calls the
// availability handler, as the desktop's prompt would once answered.
class MemorySecretStore final : public SecretStore {
public:
    struct Item {
        std::string label;
        Bytes value;
    };

    SecretLookup lookup(const std::string& service, const std::string& account) override {
        ++lookups;
        if (locked)
            return {SecretStatus::unavailable, std::nullopt};
        auto it = items.find({service, account});
        if (it == items.end())
            return {SecretStatus::missing, std::nullopt};
        return {SecretStatus::found, it->second.value};
    }
    bool add(const std::string& service, const std::string& account, const std::string& label,
             const Bytes& value) override {
        ++writes;
        if (locked || refuseWrites)
            return false;
        items[{service, account}] = Item{label, value};
        return true;
    }
    bool remove(const std::string& service, const std::string& account) override {
        ++writes;
        if (locked)
            return false;
        items.erase({service, account});
        return true;
    }
    bool available() override { return !locked; }
    void requestUnlock() override { ++unlockRequests; }
    void setAvailabilityHandler(std::function<void()> handler) override {
        availabilityHandler = std::move(handler);
    }

    // Opens a locked keychain and tells the handler, as an answered prompt does.
    void unlock() {
        const bool was = locked;
        locked = false;
        if (was && availabilityHandler)
            availabilityHandler();
    }

    std::map<std::pair<std::string, std::string>, Item> items;
    bool locked = false;
    bool refuseWrites = false;
    int lookups = 0;
    int writes = 0; // calls of add and remove
    int unlockRequests = 0;
    std::function<void()> availabilityHandler;
};

} // namespace tolvane::testing
