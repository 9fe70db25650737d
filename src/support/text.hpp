#pragma once
#include <string>
#include <string_view>

namespace tolvane {

// Replaces every occurrence of `from`, left to right, without looking at the
// replacement text again. An empty `from` changes nothing.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The forum's titles as plain text: the few HTML entities they carry ("&amp;",
// "&rsquo;", "&ndash;", ...) decoded one after the other, "&amp;" first.
std::string plainText(std::string_view html);

// `text` with ASCII letters in lower case (schemes, host names).
std::string asciiLower(std::string text);

} // namespace tolvane
