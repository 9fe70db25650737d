// Sections, the web views' pages and the page commands.
#include "controller/app_delegate.hpp"
#include "core/config.hpp"

#include <algorithm>

namespace tolvane {

std::optional<Pane> AppDelegate::paneOf(const WebView& webView) {
    for (auto pane : panes::allCases) {
        if (&view(pane) == &webView)
            return pane;
    }
    return std::nullopt;
}

// Offline, courses becomes savedCourses before anything else is set, so the selection, title and
// pane agree. `url` takes the place of the section's own page, except that the offline forum pane
// ignores it and shows the saved page.
void AppDelegate::select(Section section, std::optional<Url> url) {
    if (section == Section::courses && !online_)
        section = Section::savedCourses;
    current_ = section;
    for (auto s : sections::allCases)
        setSelected(s, s == current_);

    const Pane pane = sections::pane(section);
    // Without a token, a members-only section shows the overlay and no pane. The early return
    // below then leaves the page and `loaded_` untouched, so selecting the section again after
    // sign-in still loads what it needs.
    overlayShown_ = sections::membersOnly(section) && !token_;
    if (overlayShown_)
        ui_.setOverlay(OverlayText{std::string(sections::signedOutTitle(section)),
                                   std::string(sections::signedOutText(section))});
    else
        ui_.setOverlay(std::nullopt);
    ui_.showPane(overlayShown_ ? std::nullopt : std::optional(pane));
    updateTitle();
    if (overlayShown_)
        return;

    auto& webView = view(pane);
    const auto currentHost = [&]() -> std::optional<std::string> {
        const auto parsed = shownAddress(webView);
        return parsed ? parsed->host() : std::nullopt;
    };
    switch (pane) {
    case Pane::forum:
        if (online_)
            routeForum(url ? url->path() : std::string(sections::path(section)), webView);
        else
            webView.load(sections::url(Section::saved).string());
        break;
    case Pane::chat:
        // Coming back to chat keeps its page if the pane was loaded before and is still on the
        // forum's host. A page that has moved to another host is replaced by the chat page.
        if (url)
            routeForum(url->path(), webView);
        else if (!(loaded_.contains(Pane::chat) && currentHost() == Config::forumHost()))
            webView.load(sections::url(section).string());
        break;
    case Pane::saved:
        webView.load(url ? url->string() : sections::url(section).string());
        if (section == Section::savedCourses)
            prepareCourses();
        break;
    case Pane::courses:
    case Pane::account:
        if (url)
            webView.load(url->string());
        else if (!(loaded_.contains(pane) && webView.address()))
            webView.load(sections::url(section).string());
        break;
    }
    // Recorded after the switch, because its tests ask whether the pane was loaded before this
    // call.
    loaded_.insert(pane);
}

// An address that does not parse reaches select as nullopt, so the section opens on its own page.
void AppDelegate::open(const std::string& path, Section section) {
    ui_.present();
    select(section, Url::parse(Config::forum() + path));
}

// An idle page already on the forum's host is handed to routeTask to be moved in place. A view
// that is empty, still loading or on another host gets a full load.
void AppDelegate::routeForum(const std::string& path, WebView& webView) {
    const auto target = Url::parse(Config::forum() + path);
    if (!target)
        return; // not an address the forum pane can show
    const auto here = shownAddress(webView);
    if (here && here->host() == Config::forumHost() && !webView.isLoading()) {
        spawn(loop_, routeTask(path, target->string(), &webView));
        return;
    }
    webView.load(target->string());
}

// The strings are taken by value because they must outlast the caller while the script runs.
// `webView` is a plain pointer, so the view must stay alive until the task ends.
Task<void> AppDelegate::routeTask(std::string path, std::string target, WebView* webView) {
    // Moves the forum page by a click on a link inside it, so the page stays
    // loaded; the full page is loaded when that cannot be done.
    const std::string script = "const outlet = document.querySelector('#main-outlet');\n"
                               "if (!outlet) return false;\n"
                               "const a = document.createElement('a');\n"
                               "a.href = " +
                               jsString(path) +
                               ";\n"
                               "a.style.display = 'none';\n"
                               "outlet.appendChild(a);\n"
                               "a.click();\n"
                               "a.remove();\n"
                               "return true;";
    bool moved = false;
    try {
        // Only a JSON true counts as moved. A missing outlet returns false and a failed script
        // throws, and both end in the full load.
        moved = (co_await webView->runScript(script)) == Json(true);
    } catch (...) {
        moved = false;
    }
    if (!moved)
        webView->load(target);
}

void AppDelegate::goBack() {
    auto& webView = view(sections::pane(current_));
    if (webView.canGoBack())
        webView.goBack();
}

void AppDelegate::goForward() {
    auto& webView = view(sections::pane(current_));
    if (webView.canGoForward())
        webView.goForward();
}

void AppDelegate::reload() {
    auto& webView = view(sections::pane(current_));
    // A view without an address has nothing to reload, so it goes through select, with its offline
    // and sign-in rules.
    if (webView.address())
        webView.reload();
    else
        select(current_);
}

void AppDelegate::zoomIn() {
    auto& webView = view(sections::pane(current_));
    // The sum is capped: from 2.45 a step gives 2.5, not 2.55.
    webView.setZoom(std::min(webView.zoom() + 0.1, 2.5));
}

void AppDelegate::zoomOut() {
    auto& webView = view(sections::pane(current_));
    webView.setZoom(std::max(webView.zoom() - 0.1, 0.6));
}

void AppDelegate::zoomReset() {
    view(sections::pane(current_)).setZoom(1.0);
}

void AppDelegate::openInBrowser() {
    const Pane pane = sections::pane(current_);
    const auto url = shownAddress(view(pane));
    // An offline page, or one hidden by the overlay, is not handed to the browser. The saved pane
    // then falls back to the site, other panes to their section's address.
    if (url && url->scheme() != Config::offlineScheme && !overlayShown_) {
        browser_.open(url->string());
        return;
    }
    browser_.open(pane == Pane::saved ? Config::site() : sections::url(current_).string());
}

void AppDelegate::openWebsite() {
    browser_.open(Config::site());
}

} // namespace tolvane
