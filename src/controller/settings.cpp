/*
 * Reads and writes the member's choices in Defaults, turning a missing or unusable value into a
 * default or nullopt.
 */
#include "controller/settings.hpp"

#include <string>

namespace tolvane::Settings {

bool saveTopics(const Defaults& defaults) {
    return defaults.boolean(saveTopicsKey).value_or(true);
}

// A first toggle with nothing stored writes false, since the unset choice reads as true.
void toggleSaveTopics(Defaults& defaults) {
    defaults.set(saveTopicsKey, !saveTopics(defaults));
}

namespace {
std::string zoomKey(Pane pane) {
    return "window.zoom." + std::to_string(panes::rawValue(pane));
}
} // namespace

std::optional<Section> lastSection(const Defaults& defaults) {
    const auto name = defaults.string(lastSectionKey);
    return name ? sections::fromName(*name) : std::nullopt;
}

void setLastSection(Defaults& defaults, Section section) {
    defaults.set(lastSectionKey, std::string(sections::name(section)));
}

// The 1e-9 margin admits limits blurred by repeated steps of 0.1, while 3.0 gives nullopt.
// Negating the whole range test also rejects NaN, which fails both comparisons.
std::optional<double> zoom(const Defaults& defaults, Pane pane) {
    const auto value = defaults.number(zoomKey(pane));
    if (!value || !(*value >= minimumZoom - 1e-9 && *value <= maximumZoom + 1e-9))
        return std::nullopt; // a hand-edited or damaged value shows the page as it is
    return value;
}

void setZoom(Defaults& defaults, Pane pane, double zoom) {
    defaults.set(zoomKey(pane), zoom);
}

} // namespace tolvane::Settings
