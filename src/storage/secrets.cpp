#include "storage/secrets.hpp"

#include "support/encoding.hpp"

namespace tolvane {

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
