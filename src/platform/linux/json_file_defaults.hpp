#pragma once
#include "platform/defaults.hpp"

#include <filesystem>

namespace tolvane {

// The defaults as one JSON object in a file ("$XDG_CONFIG_HOME/tolvane/defaults.json"
// in the app), read once and written whole, atomically, after every change.
// A missing or damaged file reads as no values.
class JsonFileDefaults final : public Defaults {
public:
    explicit JsonFileDefaults(std::filesystem::path file = defaultFile());
    static std::filesystem::path defaultFile();

    std::optional<Json> value(std::string_view key) const override;
    void set(std::string_view key, Json value) override;
    void remove(std::string_view key) override;

private:
    void write() const;
    std::filesystem::path file_;
    Json values_ = Json::object();
};

} // namespace tolvane
