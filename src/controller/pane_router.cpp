/*
 * Decides what the window shows and which address each pane loads for it. Section changes meet in
 * show, which settles the section, sidebar, overlay and title before it loads a page; select also
 * remembers the choice for the next launch. Forum moves go on through routeForum, which clicks a
 * link in the open page when it can and otherwise loads the address in full. The methods share
 * current_, online_ and overlayShown_, so these are set before the calls that read them.
 */
#include "controller/pane_router.hpp"
#include "controller/address_rules.hpp"
#include "controller/settings.hpp"
#include "core/config.hpp"
#include "support/json.hpp"

#include <algorithm>

namespace tolvane {

// Only references are kept, so the objects passed in must outlive the router.
PaneRouter::PaneRouter(EventLoop& loop, WindowUi& ui, Browser& browser, const SignIn& signIn,
                       Defaults& defaults)
    : loop_(loop), ui_(ui), browser_(browser), signIn_(signIn), defaults_(defaults) {}

// Compares identity, not content: a view that is not one of the window's panes gives nullopt, and
// the caller has to choose what that means.
std::optional<Pane> PaneRouter::paneOf(const WebView& webView) {
    for (auto pane : panes::allCases) {
        if (&view(pane) == &webView)
            return pane;
    }
    return std::nullopt;
}

void PaneRouter::select(Section section, std::optional<Url> url) {
    // The section asked for, not what going offline shows instead of it.
    Settings::setLastSection(defaults_, section);
    show(section, std::move(url), true);
}

void PaneRouter::restoreZoom() {
    for (auto pane : panes::allCases)
        if (auto zoom = Settings::zoom(defaults_, pane))
            view(pane).setZoom(*zoom);
}

// Goes straight to show, because select would store the saved courses as the section for the next
// launch. The false keeps savedCoursesShown from being called.
void PaneRouter::showSavedCoursesInstead() {
    show(Section::savedCourses, std::nullopt, false);
}

void PaneRouter::show(Section section, std::optional<Url> url, bool prepareCourses) {
    // Replaced before current_ is set, so the sidebar, title and pane below all follow the saved
    // courses.
    if (section == Section::courses && !online_)
        section = Section::savedCourses;
    current_ = section;
    for (auto s : sections::allCases)
        setSelected(s, s == current_);

    const Pane pane = sections::pane(section);
    // A members-only section without a sign-in shows the overlay and no pane. The return below
    // comes before any load and before loaded_ is filled, so the pane still counts as not loaded
    // when the section is next shown.
    overlayShown_ = sections::membersOnly(section) && !signIn_.signedIn();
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
            webView.load(savedPageFor(section));
        break;
    // Coming back to the chat without an address keeps the page that is open, as long as the pane
    // was loaded before and still shows the forum host. Otherwise the chat is loaded afresh.
    case Pane::chat:
        if (url)
            routeForum(url->path(), webView);
        else if (!(loaded_.contains(Pane::chat) && currentHost() == Config::forumHost()))
            webView.load(sections::url(section).string());
        break;
    case Pane::saved:
        webView.load(url ? url->string() : sections::url(section).string());
        if (section == Section::savedCourses && prepareCourses && savedCoursesShown)
            savedCoursesShown();
        break;
    // Without an address, a pane that was loaded and still has one is left as it is, so switching
    // sections does not lose the member's place.
    case Pane::courses:
    case Pane::account:
        if (url)
            webView.load(url->string());
        else if (!(loaded_.contains(pane) && webView.address()))
            webView.load(sections::url(section).string());
        break;
    }
    loaded_.insert(pane);
}

// If the joined address does not parse, select gets no url and shows the section's own page.
void PaneRouter::open(const std::string& path, Section section) {
    ui_.present();
    select(section, Url::parse(Config::forum() + path));
}

void PaneRouter::routeForum(const std::string& path, WebView& webView) {
    const auto target = Url::parse(Config::forum() + path);
    if (!target)
        return; // not an address the forum pane can show
    const auto here = shownAddress(webView);
    // The in-page move needs a forum page that has finished loading. An empty view, another host
    // or a page still loading gets the full load.
    if (here && here->host() == Config::forumHost() && !webView.isLoading()) {
        spawn(loop_, routeTask(path, target->string(), &webView));
        return;
    }
    webView.load(target->string());
}

// The strings are taken by value because the coroutine can go on after routeForum has returned.
// The view is only a pointer and must live until the script has answered.
Task<void> PaneRouter::routeTask(std::string path, std::string target, WebView* webView) {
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
    // Stays false unless the script returns exactly true. A page without the outlet returns false
    // and a failed script throws; both end in the full load below.
    bool moved = false;
    try {
        moved = (co_await webView->runScript(script)) == Json(true);
    } catch (...) {
        moved = false;
    }
    if (!moved)
        webView->load(target);
}

void PaneRouter::setOnline(bool value) {
    if (value == online_)
        return;
    // Set before the loads below, since select leads to show, which reads it to choose between
    // live and saved pages.
    online_ = value;
    auto& forumView = view(Pane::forum);
    if (!value) {
        // Only a forum section on show is switched at once. From another pane, show picks the
        // saved page when a forum section is next chosen.
        if (sections::pane(current_) == Pane::forum)
            forumView.load(savedPageFor(current_));
        if (current_ == Section::courses)
            select(Section::savedCourses);
        if (sections::pane(current_) == Pane::saved)
            view(Pane::saved).reload();
        return;
    }
    if (sections::pane(current_) == Pane::forum) {
        const auto url = shownAddress(forumView);
        // Only an offline page is replaced by the live section; a forum page that stayed open is
        // left alone.
        if (url && url->scheme() == Config::offlineScheme)
            select(current_);
    }
    if (sections::pane(current_) == Pane::saved)
        view(Pane::saved).reload();
}

std::string PaneRouter::savedPageFor(Section section) const {
    // Without a savedSearchAddress callback, Search falls back to the saved topics like the other
    // sections.
    if (section == Section::search && savedSearchAddress)
        return savedSearchAddress();
    return sections::url(Section::saved).string();
}

void PaneRouter::command(UiCommand command) {
    switch (command) {
    case UiCommand::goBack:
        return goBack();
    case UiCommand::goForward:
        return goForward();
    case UiCommand::reload:
        return reload();
    case UiCommand::zoomIn:
        return zoomIn();
    case UiCommand::zoomOut:
        return zoomOut();
    case UiCommand::zoomReset:
        return zoomReset();
    case UiCommand::openInBrowser:
        return openInBrowser();
    case UiCommand::openWebsite:
        return openWebsite();
    default:
        return; // the window's own commands, not a page's
    }
}

void PaneRouter::goBack() {
    if (auto& webView = currentView(); webView.canGoBack())
        webView.goBack();
}

void PaneRouter::goForward() {
    if (auto& webView = currentView(); webView.canGoForward())
        webView.goForward();
}

void PaneRouter::reload() {
    // A view with no address has nothing to reload, so the section is selected again, which gives
    // it a page unless the overlay is shown.
    if (auto& webView = currentView(); webView.address())
        webView.reload();
    else
        select(current_);
}

// Zoom steps by a tenth between 60% and 250%, and is kept for the next run.
void PaneRouter::zoomIn() {
    setZoom(currentView().zoom() + 0.1);
}

void PaneRouter::zoomOut() {
    setZoom(currentView().zoom() - 0.1);
}

void PaneRouter::zoomReset() {
    setZoom(1.0);
}

// Clamped before it is applied and stored, so restoreZoom gets a value within the limits. At 250%,
// another step asks for 2.6 and is cut back to 2.5. The value is stored for the pane, so sections
// that share a pane share its zoom.
void PaneRouter::setZoom(double zoom) {
    zoom = std::clamp(zoom, Settings::minimumZoom, Settings::maximumZoom);
    currentView().setZoom(zoom);
    Settings::setZoom(defaults_, sections::pane(current_), zoom);
}

void PaneRouter::openInBrowser() {
    const Pane pane = sections::pane(current_);
    const auto url = shownAddress(view(pane));
    // An offline address means nothing to the browser, and under the overlay the view's page is
    // not what the member sees. Both cases use the section's own address instead, or the site's
    // for the saved pane, whose pages are offline ones.
    if (url && url->scheme() != Config::offlineScheme && !overlayShown_) {
        browser_.open(url->string());
        return;
    }
    browser_.open(pane == Pane::saved ? Config::site() : sections::url(current_).string());
}

void PaneRouter::openWebsite() {
    browser_.open(Config::site());
}

void PaneRouter::updateTitle() {
    const auto title = currentView().title();
    ui_.setTitle(overlayShown_ || title.empty() ? std::string(sections::title(current_)) : title);
}

// The first use of a section creates its entry, unselected and with badge 0. The whole look is
// sent each time, so a new badge keeps the selection and a new selection keeps the badge.
void PaneRouter::applySidebar(Section section) {
    const auto& state = buttons_[section];
    ui_.setSidebarButton(section,
                         SidebarButtonLook{state.selected, sidebarTitle(section, state.badge),
                                           sidebarSpokenTitle(section, state.badge)});
}

void PaneRouter::setSelected(Section section, bool selected) {
    buttons_[section].selected = selected;
    applySidebar(section);
}

void PaneRouter::setBadge(Section section, int count) {
    buttons_[section].badge = count;
    applySidebar(section); // keeps the present selection look
}

void PaneRouter::reloadSavedPaneShowing(std::string_view host) {
    auto& saved = view(Pane::saved);
    if (const auto url = shownAddress(saved); url && url->host() == host)
        saved.reload();
}

} // namespace tolvane
