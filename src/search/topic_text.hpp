#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::search {

// One post of a saved topic, as much of it as the index reads.
struct SavedPost {
    std::int64_t number = 0;
    std::string name, username, cooked;
    bool operator==(const SavedPost&) const = default;
};

// The posts of a saved topic's JSON, read as the topic page reads them: the
// elements of "post_stream"."posts" when every one of them is an object (else
// none); texts that are not strings read as empty; a post without an integral
// "post_number" is numbered by its place. Absent when the text is not a JSON
// object. The rest of the document (most of a forum's answer) is passed over
// without being built, which is most of what reading it costs.
std::optional<std::vector<SavedPost>> savedPosts(std::string_view json);

} // namespace tolvane::search
