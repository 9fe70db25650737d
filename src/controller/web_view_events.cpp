/*
 * Turns what the web views report into calls on the rest of the app. Handlers that depend on the
 * pane map the view to it first; navigations then go through judgeNavigation or judgeNewWindow and
 * the verdict is carried out here, while finished and failed loads lead to session, member and
 * course updates or to a saved page. The class holds references only, besides the pageSettled
 * callback, so the objects in Parts must outlive it.
 */
#include "controller/web_view_events.hpp"
#include "controller/address_rules.hpp"
#include "controller/navigation_rule.hpp"
#include "core/config.hpp"
#include "support/log.hpp"

namespace tolvane {

WebViewEvents::WebViewEvents(Parts p)
    : loop_(p.loop), ui_(p.ui), browser_(p.browser), saver_(p.saver), signIn_(p.signIn),
      router_(p.router), sessions_(p.sessions), courses_(p.courses), account_(p.account) {}

NavigationDecision WebViewEvents::decideNavigation(WebView& webView,
                                                   const NavigationAction& action) {
    using Kind = NavigationVerdict::Kind;
    // A view the router does not know counts as the forum pane and is judged by that pane's rules.
    const Pane pane = paneOf(webView);
    const auto verdict = judgeNavigation(action, pane, showsSavedCourses(webView));
    switch (verdict.kind) {
    case Kind::allow:
        return NavigationDecision::allow;
    case Kind::cancel:
        break;
    case Kind::courseCommand:
        courses_.run(verdict.command, verdict.id);
        break;
    case Kind::signOut:
        account_.signOut(true);
        break;
    case Kind::signIn:
        // With the app signed in, what remains is this pane's session, and verdict.next goes along
        // with it. Otherwise the account's own sign-in starts, which is given no address.
        if (signIn_.signedIn())
            sessions_.signIn(pane, verdict.next);
        else
            account_.startSignIn();
        break;
    case Kind::moveTo:
        router_.select(verdict.section, verdict.url);
        break;
    case Kind::openOutside:
        browser_.open(verdict.url->string());
        break;
    }
    // Every verdict but allow ends here. The app has done what the verdict asks itself, so the
    // view must not load the address as well.
    return NavigationDecision::cancel;
}

void WebViewEvents::newWindowRequested(WebView& webView, const NewWindowRequest& request) {
    const auto verdict = judgeNewWindow(request, paneOf(webView));
    switch (verdict.kind) {
    case NavigationVerdict::Kind::moveTo:
        return router_.select(verdict.section, verdict.url);
    case NavigationVerdict::Kind::allow:
        // An allowed address loads in the view that asked for the window; no second one is made.
        return webView.load(verdict.url->string());
    case NavigationVerdict::Kind::openOutside:
        browser_.open(verdict.url->string());
        return;
    default:
        return;
    }
}

void WebViewEvents::loadFinished(WebView& webView) {
    // Called ahead of the early returns below, so a page without an address settles too. The test
    // is needed because calling an empty std::function throws.
    if (pageSettled)
        pageSettled();
    const Pane pane = paneOf(webView);
    router_.updateTitle();
    const auto url = shownAddress(webView);
    if (!url)
        return;
    const auto host = url->host();
    if (host == Config::forumHost() || host == Config::learnHost())
        sessions_.pageLoaded(pane, webView);
    // Signed in with no member known yet: a loaded forum page shows that the forum can be reached,
    // so the member is asked for now.
    if (host == Config::forumHost() && signIn_.signedIn() && !signIn_.user())
        account_.refreshUser();
    if (pane == Pane::courses && host == Config::learnHost())
        courses_.check(false);
}

void WebViewEvents::loadFailed(WebView& webView, const LoadFailure& failure) {
    if (pageSettled)
        pageSettled();
    Log::failure("load", std::string(panes::name(paneOf(webView))) + " pane: " +
                             (failure.address ? Log::address(*failure.address) : "(no address)") +
                             " did not load: " + failure.description);
    // A replacement is shown only for a lost connection at the provisional stage. Other failures
    // are logged and leave the view as it is.
    if (failure.kind != LoadFailureKind::connection || !failure.provisional)
        return;
    const Pane pane = paneOf(webView);
    if (pane == Pane::courses) {
        // This pane can fail while another section is in front, and the member should not be moved
        // away from that one.
        if (router_.current() == Section::courses)
            router_.showSavedCoursesInstead();
        return;
    }
    if (pane == Pane::chat || pane == Pane::saved || pane == Pane::account) {
        ui_.setStatus(std::string(partNeedsInternet));
        return;
    }
    // Only the forum pane gets this far; the other four have returned above.
    webView.load(router_.savedPageFor(router_.current()));
}

void WebViewEvents::titleChanged(WebView&) {
    router_.updateTitle();
}

void WebViewEvents::addressChanged(WebView& webView) {
    if (paneOf(webView) != Pane::forum)
        return;
    const auto url = shownAddress(webView);
    // Another site's path could look like a topic's, so the host is checked before the id is read.
    if (!url || url->host() != Config::forumHost())
        return;
    if (auto id = topicIdInPath(url->path())) {
        // The saver and the id are parameters because the coroutine frame keeps those. Captures
        // would live in the temporary lambda, which is gone when the task resumes.
        spawn(loop_, [](Saver& saver, std::int64_t topic) -> Task<void> {
            (void)co_await saver.saveTopic(topic, false);
        }(saver_, *id));
    }
}

void WebViewEvents::scriptAlert(WebView&, std::string message, std::function<void()> done) {
    ui_.alert(message, std::move(done));
}

void WebViewEvents::scriptConfirm(WebView&, std::string message, std::function<void(bool)> reply) {
    ui_.confirm(Confirmation{std::move(message), "", "OK", "Cancel"}, std::move(reply));
}

void WebViewEvents::fileChooser(
    WebView&, const FileChooserRequest& request,
    std::function<void(std::optional<std::vector<std::string>>)> reply) {
    ui_.chooseFiles(request.multiple, std::move(reply));
}

} // namespace tolvane
