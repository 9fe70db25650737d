#pragma once
#include "support/bytes.hpp"

#include <optional>
#include <string>

namespace tolvane {

// The user's keychain: items found by (service, account). Implementations never
// throw: a locked, missing or refusing keychain reads as absent and writes as false.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<Bytes> get(const std::string& service, const std::string& account) = 0;
    // Adds an item; true on success.
    virtual bool add(const std::string& service, const std::string& account,
                     const std::string& label, const Bytes& value) = 0;
    // Removes every item of (service, account); true when nothing is left.
    virtual bool remove(const std::string& service, const std::string& account) = 0;
};

} // namespace tolvane
