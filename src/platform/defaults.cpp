/*
 * Each typed read fetches the JSON through the virtual value() and checks its type before
 * converting, giving nullopt for a missing key as well as for a mismatch.
 */
#include "platform/defaults.hpp"

namespace tolvane {

std::optional<bool> Defaults::boolean(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    auto v = value(key);
    return v ? json::asString(*v) : std::nullopt;
}

std::optional<double> Defaults::number(std::string_view key) const {
    auto v = value(key);
    // is_number also accepts integers, so a stored 3 reads as 3.0.
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<std::int64_t> Defaults::integer(std::string_view key) const {
    auto v = value(key);
    return v ? json::asInteger(*v) : std::nullopt;
}

} // namespace tolvane
