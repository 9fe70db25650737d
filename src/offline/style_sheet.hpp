#pragma once
#include <string_view>

namespace tolvane {

// The built-in style sheet of every offline page: colours as custom properties
// with a dark variant, list rows and buttons, posts, lessons and questions.
std::string_view offlineStyleSheet();

} // namespace tolvane
