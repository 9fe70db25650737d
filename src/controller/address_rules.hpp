#pragma once
#include "core/section.hpp"
#include "platform/web_view.hpp"
#include "support/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Whether an address is shown inside the app: the three hosts' pages over
// https, offline pages and about:blank.
bool shownInside(const Url& url);
// The address a view shows or is loading, parsed; absent before its first load.
std::optional<Url> shownAddress(const WebView& view);
// Whether a view shows a saved-courses page, the only pages whose links may
// run course commands.
bool showsSavedCourses(const WebView& view);
// The section whose pane should show `url` when that is not `from`, or absent.
std::optional<Section> homeSection(const Url& url, Pane from);
// A JavaScript string literal of `text`.
std::string jsString(std::string_view text);
// The topic id in a forum address's path ("/t/slug/123", "/t/123/7"), if any.
std::optional<std::int64_t> topicIdInPath(std::string_view path);
// The sidebar button's title: the section's title and its badge ("99+" above 99).
std::string sidebarTitle(Section section, int badge);
// What a screen reader says for that button: "Activity, 3 new".
std::string sidebarSpokenTitle(Section section, int badge);

} // namespace tolvane
