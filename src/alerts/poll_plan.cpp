/*
 * Works out from one forum answer which id to remember and which notifications to post. A first
 * pass finds the highest id; a second collects the new entries, which are sorted by id before the
 * newest are turned into posts. Nothing is stored or posted here: poll() does both with the
 * returned plan.
 */
#include "alerts/alerts.hpp"

#include <algorithm>

namespace tolvane {

std::optional<Alerts::Plan> Alerts::plan(const Json& answer, std::int64_t last) {
    const Json* list = json::array(answer, "notifications");
    if (!list ||
        !std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_object(); }))
        return std::nullopt;

    std::optional<std::int64_t> highest;
    for (const auto& entry : *list) {
        if (auto id = json::integer(entry, "id"))
            highest = std::max(highest.value_or(*id), *id);
    }
    const std::int64_t maxId = highest.value_or(0);
    // Taking the larger value keeps the remembered id from going back when the list is empty or
    // holds only older entries.
    Plan plan{std::max(last, maxId), {}};
    // Nothing seen before: what is there now counts as seen, so that a new
    // member is not greeted by a burst of old notifications.
    if (last == 0)
        return plan;

    struct Fresh {
        std::int64_t id;
        const Json* entry;
    };
    std::vector<Fresh> fresh;
    for (const auto& entry : *list) {
        const auto id = json::integer(entry, "id");
        const auto type = json::integer(entry, "notification_type").value_or(0);
        if (json::boolean(entry, "read") == false && id && *id > last &&
            std::find(quiet.begin(), quiet.end(), type) == quiet.end())
            fresh.push_back({*id, &entry});
    }
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const Fresh& a, const Fresh& b) { return a.id < b.id; });

    // With showEach at 4, four new entries are all posted; six give the newest 3 and a summary for
    // the other 3. A summary therefore stands for at least two.
    const std::size_t shown = fresh.size() <= showEach ? fresh.size() : showEach - 1;
    for (auto it = fresh.end() - std::ptrdiff_t(shown); it != fresh.end(); ++it)
        plan.posts.push_back(notification(*it->entry));
    if (fresh.size() > shown)
        plan.posts.push_back(summary(fresh.size() - shown, maxId));
    return plan;
}

} // namespace tolvane
