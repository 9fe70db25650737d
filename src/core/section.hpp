#pragma once
#include "support/url.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tolvane {

// The five web views of the window, in the order the window makes them.
enum class Pane { forum = 0, courses = 1, chat = 2, saved = 3, account = 4 };

// The eleven sections of the sidebar, in the order of the View menu.
enum class Section {
    home = 0,
    latest = 1,
    groups = 2,
    courses = 3,
    savedCourses = 4,
    chat = 5,
    events = 6,
    activity = 7,
    search = 8,
    saved = 9,
    account = 10,
};

namespace sections {

inline constexpr std::array<Section, 11> allCases{
    Section::home,         Section::latest, Section::groups, Section::courses,
    Section::savedCourses, Section::chat,   Section::events, Section::activity,
    Section::search,       Section::saved,  Section::account};

std::optional<Section> fromRawValue(int raw);
// The case name ("savedCourses"), which is also how TQ_SECTION names a section.
std::optional<Section> fromName(std::string_view name);
inline int rawValue(Section s) {
    return static_cast<int>(s);
}

std::string_view name(Section s);
std::string_view title(Section s);
// The symbol image name of the sidebar button.
std::string_view symbol(Section s);
Pane pane(Section s);
std::string_view path(Section s);
// The address the section loads when selected with nothing particular asked for.
Url url(Section s);
bool membersOnly(Section s);
std::string_view signedOutTitle(Section s);
std::string_view signedOutText(Section s);

} // namespace sections

namespace panes {
inline constexpr std::array<Pane, 5> allCases{Pane::forum, Pane::courses, Pane::chat, Pane::saved,
                                              Pane::account};
std::optional<Pane> fromRawValue(int raw);
inline int rawValue(Pane p) {
    return static_cast<int>(p);
}
// The case name ("saved"), as diagnostics name a pane.
std::string_view name(Pane p);
} // namespace panes

} // namespace tolvane
