#pragma once
#include "core/section.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {

// The sidebar's groups, top to bottom: the site's sections, what is saved on
// this computer, and the member's account. Every section is in exactly one.
struct SidebarGroup {
    std::optional<std::string_view> heading; // none for the first
    std::vector<Section> sections;
};

const std::vector<SidebarGroup>& sidebarGroups();

} // namespace tolvane
