// The web views' events: the navigation policy, new windows, finished and
// failed loads, the forum pane's topic addresses, and the page's dialogs.
#include "controller/app_delegate.hpp"
#include "controller/navigation_rule.hpp"
#include "core/config.hpp"
#include "support/text.hpp"

namespace tolvane {

namespace {

// Course commands come only from the saved-courses pages, which show them.
bool showsSavedCourses(const WebView& view) {
    const auto url = shownAddress(view);
    if (!url || asciiLower(url->scheme()) != Config::offlineScheme)
        return false;
    const auto host = url->host();
    return host == "courses" || host == "course";
}

} // namespace

NavigationDecision AppDelegate::decideNavigation(WebView& webView, const NavigationAction& action) {
    if (!action.address)
        return NavigationDecision::cancel;
    const auto url = Url::parse(*action.address);
    if (!url)
        return NavigationDecision::cancel;
    const auto kind = addressKind(*url);
    switch (judgeFrame(action, kind, showsSavedCourses(webView))) {
    case FrameVerdict::allow:
        return NavigationDecision::allow;
    case FrameVerdict::cancel:
        return NavigationDecision::cancel;
    case FrameVerdict::act:
        break;
    }
    const Pane pane = paneOf(webView).value_or(Pane::forum);
    switch (kind) {
    case AddressKind::courseCommand: {
        const auto parts = url->pathComponents();
        if (parts.size() >= 2)
            courseAction(parts[0], parts[1]);
        return NavigationDecision::cancel;
    }
    case AddressKind::signOut:
        signOut(true);
        return NavigationDecision::cancel;
    case AddressKind::signIn:
        if (token_)
            signInView(pane, url->firstQueryValue("next"));
        else
            startSignIn();
        return NavigationDecision::cancel;
    case AddressKind::inside: {
        // Only a clicked link moves to another pane; a redirect, a script or an
        // answer already on its way stays where it happens.
        const bool clicked =
            action.stage == NavigationStage::navigation && action.linkActivated && !action.redirect;
        if (clicked) {
            if (auto section = homeSection(*url, pane)) {
                select(*section, url);
                return NavigationDecision::cancel;
            }
        }
        return NavigationDecision::allow;
    }
    case AddressKind::outsideWeb:
    case AddressKind::outsideApp:
        browser_.open(url->string());
        return NavigationDecision::cancel;
    case AddressKind::other:
        break;
    }
    return NavigationDecision::cancel;
}

// A page's request for a new window never makes one. As a browser blocks a
// pop-up the member did not ask for, a request without their click or key
// press is dropped. Pages of the three hosts and saved pages open in their
// pane, a web address elsewhere in the browser; anything else (data:, blob:,
// about:, the app's commands, other schemes) would dress the pane in a
// document of the page's making, and is dropped too.
void AppDelegate::newWindowRequested(WebView& webView, const NewWindowRequest& request) {
    if (!request.address || !request.userGesture)
        return;
    const auto url = Url::parse(*request.address);
    if (!url)
        return;
    const auto scheme = asciiLower(url->scheme());
    const auto kind = addressKind(*url);
    if (kind == AddressKind::inside && (scheme == "https" || scheme == Config::offlineScheme)) {
        const Pane pane = paneOf(webView).value_or(Pane::forum);
        if (auto section = homeSection(*url, pane))
            select(*section, url);
        else
            webView.load(url->string());
        return;
    }
    if (kind == AddressKind::outsideWeb)
        browser_.open(url->string());
}

void AppDelegate::loadFinished(WebView& webView) {
    const Pane pane = paneOf(webView).value_or(Pane::forum);
    updateTitle();
    const auto address = webView.address();
    if (!address)
        return;
    const auto url = Url::parse(*address);
    const auto host = url ? url->host() : std::nullopt;
    const bool siteHost = host == Config::forumHost() || host == Config::learnHost();
    if (auto after = afterTicket_.find(pane); after != afterTicket_.end() && siteHost) {
        const std::string next = after->second;
        afterTicket_.erase(after);
        if (next != *address)
            webView.load(next);
    }
    if (host == Config::forumHost() && token_ && !user_)
        refreshUser();
    if (pane == Pane::courses && host == Config::learnHost())
        checkCourses(false);
}

void AppDelegate::loadFailed(WebView& webView, const LoadFailure& failure) {
    if (failure.kind != LoadFailureKind::connection || !failure.provisional)
        return;
    const auto pane = paneOf(webView);
    if (pane == Pane::courses) {
        if (current_ == Section::courses) {
            // Shows the saved courses while the monitor still says online.
            online_ = false;
            offlinePages_.online = false;
            select(Section::savedCourses);
            online_ = true;
            offlinePages_.online = true;
        }
        return;
    }
    if (pane == Pane::chat || pane == Pane::saved || pane == Pane::account) {
        ui_.setStatus(std::string(partNeedsInternet));
        return;
    }
    webView.load(sections::url(Section::saved).string());
}

void AppDelegate::titleChanged(WebView&) {
    updateTitle();
}

void AppDelegate::addressChanged(WebView& webView) {
    if (paneOf(webView) != Pane::forum)
        return;
    const auto url = shownAddress(webView);
    if (!url || url->host() != Config::forumHost())
        return;
    if (auto id = topicIdInPath(url->path())) {
        spawn(loop_, [](Saver& saver, std::int64_t topic) -> Task<void> {
            (void)co_await saver.saveTopic(topic, false);
        }(saver_, *id));
    }
}

void AppDelegate::scriptAlert(WebView&, std::string message, std::function<void()> done) {
    ui_.alert(message, std::move(done));
}

void AppDelegate::scriptConfirm(WebView&, std::string message, std::function<void(bool)> reply) {
    ui_.confirm(Confirmation{std::move(message), "", "OK", "Cancel"}, std::move(reply));
}

void AppDelegate::fileChooser(WebView&, const FileChooserRequest& request,
                              std::function<void(std::optional<std::vector<std::string>>)> reply) {
    ui_.chooseFiles(request.multiple, std::move(reply));
}

} // namespace tolvane
