#pragma once
#include "platform/defaults.hpp"

#include <string_view>

namespace tolvane {

// The member's choice under "topics.save": save the latest topics in the
// background. Anything but a stored Boolean reads as true.
namespace Settings {
inline constexpr std::string_view saveTopicsKey = "topics.save";
bool saveTopics(const Defaults& defaults);
// The menu item's action: stores the negation of the current value.
void toggleSaveTopics(Defaults& defaults);
} // namespace Settings

} // namespace tolvane
