#pragma once
#include "platform/secret_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The app's three keychain items ("site-session", "offline-key", "rsa-private"),
// each one item of the service "org.tolvane.mac" with the key name as account.
// Nothing here throws or reports why: callers see absent or false.
class Secrets {
public:
    static constexpr std::string_view service = "org.tolvane.mac";

    explicit Secrets(SecretStore& store) : store_(store) {}

    std::optional<Bytes> get(std::string_view key) const;
    // Replaces the item: the old one is deleted first, then the new one added
    // (absent: only the delete). True on success.
    bool set(std::string_view key, const std::optional<Bytes>& value);
    // get, read as UTF-8; bytes that are not UTF-8 read as absent.
    std::optional<std::string> string(std::string_view key) const;
    bool setString(std::string_view key, const std::optional<std::string>& value);

    static std::string label(std::string_view key) { return "Tolvane (" + std::string(key) + ")"; }

private:
    SecretStore& store_;
};

} // namespace tolvane
