// Text helpers the content files share: request paths, templates, file names.
#include "content_text.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace tolvane::sample {

// The search resumes after the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty: an empty match is found at every position.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Takes digits only, so a sign, a space or an empty text gives nothing. The limit of 12 digits
// keeps stoll from overflowing.
std::optional<std::int64_t> number(std::string_view text) {
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(std::string(text));
}

// Splits "/a/b/c" into {"a", "b", "c"}.
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    // Skips the leading slash, so a path must begin with one. "/" gives no segments, and "/a//b/"
    // gives {"a", "b"}.
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string mediaType(const std::string& name) {
    static const std::map<std::string, std::string> types = {
        {".png", "image/png"}, {".jpg", "image/jpeg"},    {".svg", "image/svg+xml"},
        {".wav", "audio/wav"}, {".ogg", "audio/ogg"},     {".mp3", "audio/mpeg"},
        {".css", "text/css"},  {".js", "text/javascript"}};
    // The look-up is case-sensitive: ".PNG" gets the fallback type.
    auto found = types.find(std::filesystem::path(name).extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

bool safeName(const std::string& name) {
    return !name.empty() && name.size() < 100 && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               // isalnum is undefined for negative values, which a plain char above 127 may have.
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                      c == '.';
           });
}

} // namespace tolvane::sample
