#pragma once
#include <string>
#include <string_view>

namespace tolvane {

// A style rule restated for the dark look: its ".dark" selectors without the
// class (".dark" alone becomes ":root"), the others dropped, with the same
// declarations; "" when the selector list holds no ".dark" selector
// (".darker" and ".dark-mode" are other classes).
std::string restatedForDark(std::string_view selectors, std::string_view declarations);

} // namespace tolvane
