#pragma once
#include "core/section.hpp"
#include "platform/defaults.hpp"

#include <optional>

#include <string_view>

namespace tolvane {

// The member's choice under "topics.save": save the latest topics in the
// background. Anything but a stored Boolean reads as true.
namespace Settings {
inline constexpr std::string_view saveTopicsKey = "topics.save";
bool saveTopics(const Defaults& defaults);
// The menu item's action: stores the negation of the current value.
void toggleSaveTopics(Defaults& defaults);

// What the window showed, kept across runs beside the window's size: the last
// section the member chose, and each pane's zoom.
inline constexpr std::string_view lastSectionKey = "window.section";
std::optional<Section> lastSection(const Defaults& defaults);
void setLastSection(Defaults& defaults, Section section);
// A zoom kept for `pane`, within the zoom commands' own range.
std::optional<double> zoom(const Defaults& defaults, Pane pane);
void setZoom(Defaults& defaults, Pane pane, double zoom);
inline constexpr double minimumZoom = 0.6;
inline constexpr double maximumZoom = 2.5;
} // namespace Settings

} // namespace tolvane
