// The web views' events: the navigation policy, new windows, finished and
// failed loads, the forum pane's topic addresses, and the page's dialogs.
#include "shell/config.hpp"
#include "shell/controller/app_delegate.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tolvane {

namespace {

// How far a navigation is judged, from what the platform knows of its frame.
enum class Judgement {
    allow,     // a sub-frame's navigation: always allowed
    mainFrame, // the whole policy
    // Allowed now and judged when the response shows which frame it is for.
    atResponse,
};

// The frame rule. A sub-frame's navigation is always allowed. At the
// navigation stage WebKitGTK before 2.56 cannot tell main from sub frame:
// a link the member or the page clicked (not a redirect) is judged as the main
// frame's, so that outside links go to the browser; any other http(s)
// navigation of an unknown frame (iframe sources, embeds inserted on a click,
// scripts, forms, redirects) is allowed and judged at the response stage,
// where the frame is known; other schemes have no response stage and are
// judged at once as the main frame's. At the response stage an unknown frame
// counts as the main frame.
Judgement judgement(const NavigationAction& action, const Url& url) {
    if (action.frame == NavigationFrame::sub)
        return Judgement::allow;
    if (action.frame == NavigationFrame::main || action.stage == NavigationStage::response)
        return Judgement::mainFrame;
    if (action.linkActivated && !action.redirect)
        return Judgement::mainFrame;
    const auto scheme = asciiLower(url.scheme());
    if (scheme == "https" || scheme == "http")
        return Judgement::atResponse;
    return Judgement::mainFrame;
}

} // namespace

NavigationDecision AppDelegate::decideNavigation(WebView& webView, const NavigationAction& action) {
    if (!action.address)
        return NavigationDecision::cancel;
    const auto url = Url::parse(*action.address);
    if (!url)
        return NavigationDecision::cancel;
    switch (judgement(action, *url)) {
    case Judgement::allow:
    case Judgement::atResponse:
        return NavigationDecision::allow;
    case Judgement::mainFrame:
        break;
    }
    const Pane pane = paneOf(webView).value_or(Pane::forum);
    const auto scheme = asciiLower(url->scheme());
    const auto host = url->host();

    if (scheme == Config::offlineScheme && host == "do") {
        const auto parts = url->pathComponents();
        if (parts.size() >= 2)
            courseAction(parts[0], parts[1]);
        return NavigationDecision::cancel;
    }
    if (host == Config::siteHost()) {
        const auto path = url->path();
        if (path == "/logout" || std::string_view(path).starts_with("/logout/")) {
            signOut(true);
            return NavigationDecision::cancel;
        }
        if ((path == "/login" || std::string_view(path).starts_with("/login/")) &&
            !std::string_view(path).starts_with("/login/app")) {
            if (token_)
                signInView(pane, url->firstQueryValue("next"));
            else
                startSignIn();
            return NavigationDecision::cancel;
        }
    }
    if (shownInside(*url)) {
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
    static constexpr std::array<std::string_view, 5> outside{"https", "http", "mailto", "tel",
                                                             "whatsapp"};
    if (std::find(outside.begin(), outside.end(), scheme) != outside.end())
        browser_.open(url->string());
    return NavigationDecision::cancel;
}

void AppDelegate::newWindowRequested(WebView& webView, const NewWindowRequest& request) {
    if (!request.address)
        return;
    const auto url = Url::parse(*request.address);
    if (!url)
        return;
    if (shownInside(*url)) {
        const Pane pane = paneOf(webView).value_or(Pane::forum);
        if (auto section = homeSection(*url, pane))
            select(*section, url);
        else
            webView.load(url->string());
        return;
    }
    const auto scheme = asciiLower(url->scheme());
    if (scheme == "https" || scheme == "http")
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
    const auto address = webView.address();
    const auto url = address ? Url::parse(*address) : std::nullopt;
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
