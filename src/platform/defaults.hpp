#pragma once
#include "support/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The per-user defaults store: JSON values by key. Writers never fail loudly;
// a value that cannot be kept is simply not there on the next run.
class Defaults {
public:
    virtual ~Defaults() = default;
    virtual std::optional<Json> value(std::string_view key) const = 0;
    virtual void set(std::string_view key, Json value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Typed reads: a value of another type reads as absent.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
};

} // namespace tolvane
