/*
 * Builds the sidebar's list of groups on first use and hands out a reference to that one copy. The
 * order here is the display order and is independent of the enum's values, which is how
 * savedCourses can stand apart from courses.
 */
#include "core/sidebar_groups.hpp"

namespace tolvane {

const std::vector<SidebarGroup>& sidebarGroups() {
    static const std::vector<SidebarGroup> all{
        {std::nullopt,
         {Section::home, Section::latest, Section::groups, Section::courses, Section::chat,
          Section::events, Section::activity, Section::search}},
        {"On this computer", {Section::savedCourses, Section::saved}},
        {"You", {Section::account}},
    };
    return all;
}

} // namespace tolvane
