/*
 * Describes the sections and panes: where a section is shown, what it loads, whether it is for
 * members, and what its signed-out page says. Most of this is one table indexed by the enum value,
 * with switches for the addresses and texts that do not fit it. Numbers and names from outside
 * become a Section or Pane through the lookups that return an optional, and the other functions
 * expect a valid value.
 */
#include "core/section.hpp"

#include "core/config.hpp"

#include <string>

namespace tolvane {

namespace {

struct SectionInfo {
    std::string_view name, title, symbol;
    Pane pane;
    // url() reads this only for sections on the forum's host. The addresses of courses,
    // savedCourses, saved and account are written out there.
    std::string_view path;
    bool membersOnly;
};

// Rows must stand in the order of the Section enum, because info() indexes by its value: activity
// is 7, and its row is number 7 counted from 0. A section added in the middle of one but not the
// other would shift every later row.
constexpr SectionInfo infos[] = {
    {"home", "Home", "house", Pane::forum, "/", false},
    {"latest", "Latest", "list.bullet.rectangle", Pane::forum, "/latest", false},
    {"groups", "Groups", "person.3", Pane::forum, "/categories", false},
    {"courses", "Courses", "graduationcap", Pane::courses, "/", true},
    {"savedCourses", "Saved courses", "arrow.down.doc", Pane::saved, "/", false},
    {"chat", "Chat", "bubble.left.and.bubble.right", Pane::chat, "/chat", true},
    {"events", "Events", "calendar", Pane::forum, "/upcoming-events", false},
    {"activity", "Activity", "bell", Pane::forum, "/my/notifications", true},
    {"search", "Search", "magnifyingglass", Pane::forum, "/search", false},
    {"saved", "Saved topics", "arrow.down.circle", Pane::saved, "/", false},
    {"account", "Account", "person.crop.circle", Pane::account, "/", true},
};

const SectionInfo& info(Section s) {
    // There is no range check here, so a number has to pass fromRawValue before it is used as a
    // Section.
    return infos[static_cast<int>(s)];
}

} // namespace

namespace sections {

std::optional<Section> fromRawValue(int raw) {
    // With eleven sections, 0 to 10 are valid; 11 equals the size and gives absent.
    if (raw < 0 || raw >= int(allCases.size()))
        return std::nullopt;
    return static_cast<Section>(raw);
}

std::optional<Section> fromName(std::string_view n) {
    for (auto s : allCases) {
        // The match is exact and on the case name, not the title: "savedCourses" is found, "Saved
        // courses" is not.
        if (info(s).name == n)
            return s;
    }
    return std::nullopt;
}

std::string_view name(Section s) {
    return info(s).name;
}
std::string_view title(Section s) {
    return info(s).title;
}
std::string_view symbol(Section s) {
    return info(s).symbol;
}
Pane pane(Section s) {
    return info(s).pane;
}
std::string_view path(Section s) {
    return info(s).path;
}
bool membersOnly(Section s) {
    return info(s).membersOnly;
}

Url url(Section s) {
    std::string text;
    switch (s) {
    case Section::courses:
        text = Config::learn() + "/lms";
        break;
    case Section::savedCourses:
        // This scheme, here and in the saved case, has to stay equal to Config::offlineScheme.
        text = "tqoffline://courses";
        break;
    case Section::saved:
        text = "tqoffline://home";
        break;
    case Section::account:
        text = Config::site() + "/account";
        break;
    default:
        // Sections on the forum's host, chat included, join the table's path to the base address.
        // That works because the base has no trailing slash and each path begins with one.
        text = Config::forum() + std::string(path(s));
        break;
    }
    // The hosts are build settings checked at configure time, so this always parses.
    return *Url::parse(text);
}

// The three cases and account are the sections marked membersOnly. The default wording is the
// account's, here and in signedOutText.
std::string_view signedOutTitle(Section s) {
    switch (s) {
    case Section::courses:
        return "Courses for Tolvane members";
    case Section::chat:
        return "Chat is for Tolvane members";
    case Section::activity:
        return "Your activity";
    default:
        return "Your Tolvane account";
    }
}

std::string_view signedOutText(Section s) {
    switch (s) {
    case Section::courses:
        return "Sign in to open the courses in your plan: ALM-PT, Sorrel, KDS and the VTO classes.";
    case Section::chat:
        return "Sign in to chat with your batch, your society and other members.";
    case Section::activity:
        return "Sign in to see replies, mentions, messages and event invitations.";
    default:
        return "Sign in with your Tolvane account (Google or LinkedIn). The sign-in page opens in "
               "your browser.";
    }
}

} // namespace sections

namespace panes {
std::optional<Pane> fromRawValue(int raw) {
    if (raw < 0 || raw >= int(allCases.size()))
        return std::nullopt;
    return static_cast<Pane>(raw);
}

std::string_view name(Pane p) {
    switch (p) {
    case Pane::forum:
        return "forum";
    case Pane::courses:
        return "courses";
    case Pane::chat:
        return "chat";
    case Pane::saved:
        return "saved";
    case Pane::account:
        return "account";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new pane lacks its case.
    return "unknown";
}
} // namespace panes

} // namespace tolvane
