#include "controller/navigation_rule.hpp"

#include "controller/app_delegate.hpp"
#include "core/config.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <array>

namespace tolvane {

namespace {

bool isHttp(std::string_view scheme) {
    return scheme == "https" || scheme == "http";
}

} // namespace

AddressKind addressKind(const Url& url) {
    const auto scheme = asciiLower(url.scheme());
    const auto host = url.host();
    if (scheme == Config::offlineScheme && host == "do")
        return AddressKind::courseCommand;
    if (isHttp(scheme) && host == Config::siteHost()) {
        const std::string path = url.path();
        const std::string_view p(path);
        if (p == "/logout" || p.starts_with("/logout/"))
            return AddressKind::signOut;
        if ((p == "/login" || p.starts_with("/login/")) && !p.starts_with("/login/app"))
            return AddressKind::signIn;
    }
    if (shownInside(url))
        return AddressKind::inside;
    if (isHttp(scheme))
        return AddressKind::outsideWeb;
    static constexpr std::array<std::string_view, 3> handled{"mailto", "tel", "whatsapp"};
    if (std::find(handled.begin(), handled.end(), scheme) != handled.end())
        return AddressKind::outsideApp;
    return AddressKind::other;
}

FrameVerdict judgeFrame(const NavigationAction& action, AddressKind kind, bool showsSavedCourses) {
    if (action.frame == NavigationFrame::sub) {
        // An embed's own navigation stays in its frame, but never reaches the
        // site's sign-in or sign-out pages or the app's commands.
        switch (kind) {
        case AddressKind::signIn:
        case AddressKind::signOut:
        case AddressKind::courseCommand:
            return FrameVerdict::cancel;
        default:
            return FrameVerdict::allow;
        }
    }
    const bool started = action.userGesture || action.appLoad;
    switch (kind) {
    case AddressKind::inside:
        return started ? FrameVerdict::act : FrameVerdict::allow;
    case AddressKind::signIn:
    case AddressKind::signOut:
        return started ? FrameVerdict::act : FrameVerdict::cancel;
    case AddressKind::courseCommand:
        return started && showsSavedCourses ? FrameVerdict::act : FrameVerdict::cancel;
    case AddressKind::outsideWeb: {
        // Only a link the member clicked is surely theirs before the response;
        // an iframe's source, an embed inserted on a click, a script or a
        // redirect of an unknown frame waits for the response to name it.
        const bool clicked = action.linkActivated && action.userGesture && !action.redirect;
        if (action.stage == NavigationStage::navigation &&
            action.frame == NavigationFrame::unknown && !clicked)
            return FrameVerdict::allow;
        return started ? FrameVerdict::act : FrameVerdict::cancel;
    }
    case AddressKind::outsideApp:
        return started ? FrameVerdict::act : FrameVerdict::cancel;
    case AddressKind::other:
        break;
    }
    return FrameVerdict::cancel;
}

} // namespace tolvane
