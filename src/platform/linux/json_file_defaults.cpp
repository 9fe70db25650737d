/*
 * Keeps all values in memory and answers reads from there; the file is read only on construction.
 * Every `set` and `remove` changes the memory first and then writes the whole object out.
 */
#include "platform/linux/json_file_defaults.hpp"

#include "support/files.hpp"
#include "support/log.hpp"

namespace tolvane {

JsonFileDefaults::JsonFileDefaults(std::filesystem::path file) : file_(std::move(file)) {
    // What a write cut short by a crash left behind.
    files::removeTemporaries(file_.parent_path(), file_.filename().string());
    if (auto data = files::read(file_)) {
        // Text that does not parse leaves `values_` an empty object, and the next change then
        // replaces the file.
        if (auto json = json::parseObject(*data))
            values_ = std::move(*json);
    }
}

std::filesystem::path JsonFileDefaults::defaultFile() {
    return files::userConfigFolder() / "tolvane" / "defaults.json";
}

std::optional<Json> JsonFileDefaults::value(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return *it;
}

void JsonFileDefaults::set(std::string_view key, Json value) {
    values_[std::string(key)] = std::move(value);
    write();
}

void JsonFileDefaults::remove(std::string_view key) {
    values_.erase(std::string(key));
    write();
}

// Folder and file are made for the owner alone. Invalid UTF-8 in a value is replaced, where the
// default handler would throw. After a failed write the values stay in memory, and the next change
// tries them all again.
void JsonFileDefaults::write() const {
    files::makeFolders(file_.parent_path(), 0700);
    if (!files::writeAtomically(
            file_, values_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", 0600))
        Log::failure("settings", "the settings could not be written to " + file_.string());
}

} // namespace tolvane
