#include "storage/secrets.hpp"

#include "support/encoding.hpp"

namespace tolvane {

std::optional<Bytes> Secrets::get(std::string_view key) const {
    return store_.get(std::string(service), std::string(key));
}

bool Secrets::set(std::string_view key, const std::optional<Bytes>& value) {
    const std::string account(key);
    store_.remove(std::string(service), account); // a missing item is no failure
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
