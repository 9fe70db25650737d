/*
 * Keeps settings in memory as members of one JSON object, which a test can fill or inspect
 * directly.
 */
#pragma once
#include "platform/defaults.hpp"

namespace tolvane::testing {

class MemoryDefaults final : public Defaults {
public:
    std::optional<Json> value(std::string_view key) const override {
        auto it = values.find(key);
        // A stored null still counts as found; an absent key gives nullopt.
        if (it == values.end())
            return std::nullopt;
        return *it;
    }
    void set(std::string_view key, Json value) override {
        values[std::string(key)] = std::move(value);
    }
    void remove(std::string_view key) override { values.erase(std::string(key)); }

    Json values = Json::object();
};

} // namespace tolvane::testing
