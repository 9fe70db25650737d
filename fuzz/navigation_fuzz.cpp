// Feeds addresses, frames, gestures and stages to the navigation rule. The
// first byte holds the navigation's facts, the second the pane; the rest is
// the address. Besides not crashing: no main frame ever goes on to an address
// outside the three site hosts over https and the offline scheme, but for
// about:blank, which the app loads itself.
#include "controller/navigation_rule.hpp"
#include "core/config.hpp"
#include "fuzz_input.hpp"
#include "support/text.hpp"

using namespace tolvane;
using namespace tolvane::fuzzing;

namespace {

bool mayShowInMainFrame(const Url& url) {
    const auto scheme = asciiLower(url.scheme());
    if (scheme == Config::offlineScheme)
        return true;
    if (scheme == "about")
        return url.path() == "blank";
    const auto host = url.host();
    return scheme == "https" && host &&
           (*host == Config::forumHost() || *host == Config::learnHost() ||
            *host == Config::siteHost());
}

void check(const NavigationVerdict& verdict) {
    using Kind = NavigationVerdict::Kind;
    if (verdict.kind != Kind::allow && verdict.kind != Kind::moveTo)
        return;
    if (!verdict.url || !mayShowInMainFrame(*verdict.url))
        fail("a main frame goes on to an address outside the site");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t facts = data[0];
    constexpr Pane panes[] = {Pane::forum, Pane::chat, Pane::courses, Pane::saved, Pane::account};
    const Pane pane = panes[data[1] % std::size(panes)];
    const auto address = text(data + 2, size - 2);

    NavigationAction action;
    action.address = std::string(address);
    action.stage = facts & 1 ? NavigationStage::response : NavigationStage::navigation;
    constexpr NavigationFrame frames[] = {NavigationFrame::main, NavigationFrame::sub,
                                          NavigationFrame::unknown, NavigationFrame::main};
    action.frame = frames[(facts >> 1) & 3];
    action.linkActivated = facts & 8;
    action.userGesture = facts & 16;
    action.redirect = facts & 32;
    action.appLoad = facts & 64;
    const bool showsSavedCourses = facts & 128;

    const auto verdict = judgeNavigation(action, pane, showsSavedCourses);
    // The main frame, or a frame the platform cannot name at the response
    // stage, where it counts as the main one.
    const bool mainFrame =
        action.frame == NavigationFrame::main ||
        (action.frame == NavigationFrame::unknown && action.stage == NavigationStage::response);
    if (mainFrame)
        check(verdict);
    if (verdict.kind == NavigationVerdict::Kind::courseCommand &&
        (!showsSavedCourses || action.frame == NavigationFrame::sub))
        fail("a course command from a page that may not run one");
    if (auto url = Url::parse(address)) {
        const auto kind = addressKind(*url);
        (void)judgeFrame(action, kind, showsSavedCourses);
    }
    // A new window moves to a pane or goes on in the view that asked.
    check(judgeNewWindow(NewWindowRequest{std::string(address), bool(facts & 16)}, pane));
    return 0;
}
