#pragma once
#include "controller/sign_in.hpp"
#include "core/section.hpp"
#include "platform/browser.hpp"
#include "platform/defaults.hpp"
#include "platform/web_view.hpp"
#include "platform/window_ui.hpp"
#include "support/event_loop.hpp"
#include "support/task.hpp"
#include "support/url.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolvane {

// Which section the window shows and what each pane loads for it: the sidebar's
// selection, the signed-out overlay, the forum pane's in-page moves, the page
// commands (back, forward, reload, zoom), the window title, and whether the
// network is up, which decides where the forum and the courses are read.
class PaneRouter {
public:
    PaneRouter(EventLoop& loop, WindowUi& ui, Browser& browser, const SignIn& signIn,
               Defaults& defaults);

    // Called whenever the saved courses are shown, so that the list is fresh.
    std::function<void()> savedCoursesShown;
    // The offline search page with the member's last query, which the Search
    // section shows while the network is gone.
    std::function<std::string()> savedSearchAddress;

    WebView& view(Pane pane) { return ui_.webView(pane); }
    std::optional<Pane> paneOf(const WebView& view);
    Section current() const { return current_; }
    bool online() const { return online_; }
    bool overlayShown() const { return overlayShown_; }
    // The panes that have been given a page since sign-in or launch.
    const std::set<Pane>& loaded() const { return loaded_; }
    void markLoaded(Pane pane) { loaded_.insert(pane); }
    void forgetLoaded() { loaded_.clear(); }

    // Shows `section` (and `url` in its pane); it is the one shown at the next
    // launch too.
    void select(Section section, std::optional<Url> url = std::nullopt);
    // Gives each pane the zoom it had when the app last ran.
    void restoreZoom();
    // The course site did not answer while the network is up: shows the saved
    // courses without loading the course site again for them.
    void showSavedCoursesInstead();
    // Brings the window to the front on `path` of the forum, in `section`.
    void open(const std::string& path, Section section);
    void routeForum(const std::string& path, WebView& view);
    // Follows the network: offline, the forum and courses panes show what is saved.
    void setOnline(bool value);
    // What the forum pane shows of `section` with no network: the search page
    // for Search, the saved topics for the rest.
    std::string savedPageFor(Section section) const;

    // The page commands: back, forward, reload, zoom, open in the browser.
    void command(UiCommand command);

    void updateTitle();
    void setSelected(Section section, bool selected);
    void setBadge(Section section, int count);
    // Reloads the saved pane when it shows the offline page of `host`, so
    // that it lists what has just been saved.
    void reloadSavedPaneShowing(std::string_view host);

private:
    void show(Section section, std::optional<Url> url, bool prepareCourses);
    void applySidebar(Section section);
    void goBack();
    void goForward();
    void reload();
    void zoomIn();
    void zoomOut();
    void zoomReset();
    void setZoom(double zoom);
    void openInBrowser();
    void openWebsite();
    WebView& currentView() { return view(sections::pane(current_)); }
    Task<void> routeTask(std::string path, std::string target, WebView* view);

    EventLoop& loop_;
    WindowUi& ui_;
    Browser& browser_;
    const SignIn& signIn_;
    Defaults& defaults_;

    struct ButtonState {
        bool selected = false;
        int badge = 0;
    };
    std::map<Section, ButtonState> buttons_;
    std::set<Pane> loaded_;
    bool overlayShown_ = false;
    bool online_ = true;
    Section current_ = Section::home;
};

} // namespace tolvane
