#pragma once
#include <string>
#include <string_view>

namespace tolvane::search {

// The words a reader sees in a piece of site HTML, as one line of text: tags
// dropped (a tag that starts a block, or a line break, leaves a space; inline
// ones such as <b> join the text around them), the contents of script, style,
// template, svg and math elements and of comments dropped, character
// references decoded, and white space collapsed to single spaces. A "<" that
// begins no tag stays as it is.
std::string textOfHtml(std::string_view html);

// Site text that carries character references but no tags (forum titles):
// the references decoded, white space collapsed.
std::string textOfTitle(std::string_view text);

// The two characters the index marks matched words with in the snippets it
// gives (private-use U+E000 and U+E001). The texts above never hold them:
// they become spaces, so that only the index's own marks are marks.
inline constexpr std::string_view markStart = "\xEE\x80\x80";
inline constexpr std::string_view markEnd = "\xEE\x80\x81";

} // namespace tolvane::search
