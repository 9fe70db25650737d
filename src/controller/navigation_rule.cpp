/*
 * Sorts an address into a kind and turns a navigation or new-window request into a verdict,
 * leaving the caller to carry it out. judgeNavigation parses the address, asks addressKind what it
 * is and judgeFrame whether the app may act, and goes on to its own choice by kind only when the
 * answer is act. judgeNewWindow has no frame to judge and needs a gesture instead. No state is
 * kept between calls, and a verdict starts as cancel, so an address that is absent or does not
 * parse stays cancelled.
 */
#include "controller/navigation_rule.hpp"

#include "controller/address_rules.hpp"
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

// The first match wins, so the order matters. Commands share the offline scheme with the saved
// pages, so they have to be picked out before shownInside is asked.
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
        // Matches whole path segments: /login and /login/x are sign-in pages, /loginhelp is not. A
        // path that begins with /login/app goes on to the tests below, so it can load as a page
        // instead of starting another sign-in.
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
    // Either fact is enough. Without one, an inside page still loads in its view, while the kinds
    // that would make the app do something are cancelled.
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
        // An iframe's web address in an unknown frame has no linkActivated, so it is allowed here
        // even without a gesture. At the response stage this test no longer holds: a frame now
        // known as a sub-frame was already allowed at the top, and otherwise `started` decides.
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

// The url is filled in as soon as the address parses, so a cancelled verdict can carry one too;
// kind alone tells what to do.
NavigationVerdict judgeNavigation(const NavigationAction& action, Pane pane,
                                  bool showsSavedCourses) {
    using Kind = NavigationVerdict::Kind;
    NavigationVerdict verdict;
    if (!action.address)
        return verdict;
    verdict.url = Url::parse(*action.address);
    if (!verdict.url)
        return verdict;
    const auto& url = *verdict.url;
    const auto kind = addressKind(url);
    switch (judgeFrame(action, kind, showsSavedCourses)) {
    case FrameVerdict::allow:
        verdict.kind = Kind::allow;
        return verdict;
    case FrameVerdict::cancel:
        return verdict;
    case FrameVerdict::act:
        break;
    }
    switch (kind) {
    case AddressKind::courseCommand:
        if (const auto parts = url.pathComponents(); parts.size() >= 2) {
            verdict.kind = Kind::courseCommand;
            verdict.command = parts[0];
            verdict.id = parts[1];
        }
        return verdict;
    case AddressKind::signOut:
        verdict.kind = Kind::signOut;
        return verdict;
    case AddressKind::signIn:
        verdict.kind = Kind::signIn;
        verdict.next = url.firstQueryValue("next");
        return verdict;
    case AddressKind::inside: {
        // Only a clicked link moves to another pane; a redirect, a script or an
        // answer already on its way stays where it happens.
        const bool clicked =
            action.stage == NavigationStage::navigation && action.linkActivated && !action.redirect;
        if (auto section = clicked ? homeSection(url, pane) : std::nullopt) {
            verdict.kind = Kind::moveTo;
            verdict.section = *section;
        } else {
            verdict.kind = Kind::allow;
        }
        return verdict;
    }
    case AddressKind::outsideWeb:
    case AddressKind::outsideApp:
        verdict.kind = Kind::openOutside;
        return verdict;
    case AddressKind::other:
        break;
    }
    return verdict;
}

NavigationVerdict judgeNewWindow(const NewWindowRequest& request, Pane pane) {
    using Kind = NavigationVerdict::Kind;
    NavigationVerdict verdict;
    if (!request.address || !request.userGesture)
        return verdict;
    verdict.url = Url::parse(*request.address);
    if (!verdict.url)
        return verdict;
    const auto& url = *verdict.url;
    const auto scheme = asciiLower(url.scheme());
    const auto kind = addressKind(url);
    // An inside page over plain http matches neither branch and stays cancelled. So does a mailto:
    // address, although judgeNavigation would open it outside after a click.
    if (kind == AddressKind::inside && (scheme == "https" || scheme == Config::offlineScheme)) {
        if (auto section = homeSection(url, pane)) {
            verdict.kind = Kind::moveTo;
            verdict.section = *section;
        } else {
            verdict.kind = Kind::allow;
        }
    } else if (kind == AddressKind::outsideWeb) {
        verdict.kind = Kind::openOutside;
    }
    return verdict;
}

} // namespace tolvane
