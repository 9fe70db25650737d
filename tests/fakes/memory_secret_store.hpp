#pragma once
#include "platform/secret_store.hpp"

#include <map>
#include <utility>

namespace tolvane::testing {

// A keychain in memory. `locked` makes it behave as a locked keychain: reads
// give absent and writes false.
class MemorySecretStore final : public SecretStore {
public:
    struct Item {
        std::string label;
        Bytes value;
    };

    std::optional<Bytes> get(const std::string& service, const std::string& account) override {
        if (locked)
            return std::nullopt;
        auto it = items.find({service, account});
        if (it == items.end())
            return std::nullopt;
        return it->second.value;
    }
    bool add(const std::string& service, const std::string& account, const std::string& label,
             const Bytes& value) override {
        if (locked || refuseWrites)
            return false;
        items[{service, account}] = Item{label, value};
        return true;
    }
    bool remove(const std::string& service, const std::string& account) override {
        if (locked)
            return false;
        items.erase({service, account});
        return true;
    }

    std::map<std::pair<std::string, std::string>, Item> items;
    bool locked = false;
    bool refuseWrites = false;
};

} // namespace tolvane::testing
