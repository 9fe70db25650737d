#pragma once
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace tolvane::markup {

using tolvane::replaceAll;

// An id from the sites as one path segment of an address: letters, digits and
// "-._~" stay, every other byte is percent-encoded. The scheme handler decodes
// path segments, so the id comes back unchanged, and no id can end the
// attribute it stands in or add path segments.
std::string idSegment(std::string_view id);

// The count and the word, singular for exactly 1: "1 post", "0 posts".
std::string counted(long long n, std::string_view one, std::string_view many);

} // namespace tolvane::markup
