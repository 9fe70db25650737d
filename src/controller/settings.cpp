#include "controller/settings.hpp"

namespace tolvane::Settings {

bool saveTopics(const Defaults& defaults) {
    return defaults.boolean(saveTopicsKey).value_or(true);
}

void toggleSaveTopics(Defaults& defaults) {
    defaults.set(saveTopicsKey, !saveTopics(defaults));
}

} // namespace tolvane::Settings
