#pragma once
#include <string_view>

namespace tolvane::json {

// True when number text that std::from_chars found out of range is too large
// for a double rather than too small: the app's JSON parser then refuses the
// whole text, and other readers of the same text follow it.
bool overflows(std::string_view number);

} // namespace tolvane::json
