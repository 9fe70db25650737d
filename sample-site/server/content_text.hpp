// Text helpers the content files share: request paths, templates, file names.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::sample {

std::string replaced(std::string text, const std::string& from, const std::string& to);

std::optional<std::int64_t> number(std::string_view text);

// Splits "/a/b/c" into {"a", "b", "c"}.
std::vector<std::string> segments(const std::string& path);

std::string mediaType(const std::string& name);

// A plain file name: no folders, no leading dot.
bool safeName(const std::string& name);

} // namespace tolvane::sample
