#pragma once
#include "alerts/alerts.hpp"
#include "core/section.hpp"
#include "courses/course_saver.hpp"
#include "forum/forum.hpp"
#include "forum/saver.hpp"
#include "offline/offline_pages.hpp"
#include "platform/browser.hpp"
#include "platform/defaults.hpp"
#include "platform/network_monitor.hpp"
#include "platform/web_view.hpp"
#include "platform/website_data.hpp"
#include "platform/window_ui.hpp"
#include "signin/sign_in_exchange.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/event_loop.hpp"
#include "support/task.hpp"
#include "support/url.hpp"

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

// The one object that joins the window to everything below it: launch, the
// periodic tick, the online/offline switch, sections and the navigation policy
// of the five web views, sign-in and session, and the course commands.
//
// Lives in a std::shared_ptr for the life of the app; everything that calls
// back later (timer, monitor, web views, window, dialogs) holds it weakly.
// Everything runs on the app's one loop.
class AppDelegate final : public WebViewDelegate,
                          public WindowUiDelegate,
                          public std::enable_shared_from_this<AppDelegate> {
public:
    struct Deps {
        EventLoop& loop;
        WindowUi& ui;
        WebsiteData& websiteData;
        Browser& browser;
        NetworkMonitor& monitor;
        Secrets& secrets;
        Defaults& defaults;
        Store& store;
        Forum& forum;
        Saver& saver;
        Alerts& alerts;
        CourseSaver& courseSaver;
        DateTexts dates;
        // The value of TQ_SECTION at start, if set.
        std::optional<std::string> firstSection;
    };

    static constexpr std::string_view pageScript =
        "(function(){if(window.__tqmac)return;window.__tqmac=1;try{"
        "var s=document.createElement('style');"
        "s.textContent='#tqsb,.tqsb-sticky{display:none!important}';"
        "(document.head||document.documentElement).appendChild(s);}catch(e){}})();";
    static constexpr std::string_view offlineStatus =
        "No connection: showing what is saved on this Mac";
    static constexpr std::string_view partNeedsInternet =
        "No connection. This part needs the internet.";
    static constexpr std::string_view tokenNotRemovedMessage =
        "You are signed out, but your sign-in could not be removed from the keyring. "
        "Unlock the keyring when asked, so that Tolvane can remove it.";
    // Default set while a signed-out token still waits in a locked keyring.
    static constexpr std::string_view tokenRemovalKey = "signout.pending";

    // The tick runs this often; it refreshes the member at most every
    // activeRefreshSeconds while the app is in front (Config::checkSeconds
    // behind), saves the latest topics every latestTopicsSeconds and checks
    // the course list every courseListSeconds.
    static constexpr double tickSeconds = 60;
    static constexpr double activeRefreshSeconds = 90;
    static constexpr double latestTopicsSeconds = 30 * 60;
    static constexpr double courseListSeconds = 6 * 60 * 60;
    // An unforced check of the course list waits this long after the last one.
    static constexpr double courseCheckSpacingSeconds = 60;
    // One pane asks for a login ticket at most once in this time.
    static constexpr double ticketSpacingSeconds = 20;
    // A course save waits this long for the courses pane to show the learning
    // site (whose sign-in its requests need), looking this often.
    static constexpr double learningSiteWaitSeconds = 20;
    static constexpr double learningSiteLookSeconds = 0.5;

    explicit AppDelegate(Deps deps);

    // Hands the window its delegate. Called once, right after construction.
    void attach();

    // The launch sequence. Runs once; later calls do nothing.
    void launch();
    void tick(bool force);
    void setOnline(bool value);

    // Sections and navigation.
    void select(Section section, std::optional<Url> url = std::nullopt);
    void open(const std::string& path, Section section);
    void routeForum(const std::string& path, WebView& view);
    std::optional<Pane> paneOf(const WebView& view);
    void clearPageCache(std::function<void()> completion);
    void goBack();
    void goForward();
    void reload();
    void zoomIn();
    void zoomOut();
    void zoomReset();
    void openInBrowser();
    void openWebsite();

    // Window logic.
    void updateTitle();
    void baseStatus();
    void show(const std::string& message);
    void setSelected(Section section, bool selected);
    void setBadge(Section section, int count);
    bool saveTopicsWanted() const;
    void toggleSaveTopics();
    void toggleNotifications();
    void showWindow();

    // Sign-in and session.
    void startSignIn();
    void handleURL(const std::string& address);
    void signInView(Pane pane, std::optional<std::string> wanted);
    void refreshUser();
    void updateAccountUI();
    void signButtonClicked();
    void confirmSignOut();
    void signOut(bool tellServer);

    // Course commands.
    void courseAction(const std::string& action, const std::string& id);
    void checkCourses(bool force);
    void coursesChanged();
    void prepareCourses();

    // WebViewDelegate.
    NavigationDecision decideNavigation(WebView& view, const NavigationAction& action) override;
    void newWindowRequested(WebView& view, const NewWindowRequest& request) override;
    void loadFinished(WebView& view) override;
    void loadFailed(WebView& view, const LoadFailure& failure) override;
    void titleChanged(WebView& view) override;
    void addressChanged(WebView& view) override;
    void scriptAlert(WebView& view, std::string message, std::function<void()> done) override;
    void scriptConfirm(WebView& view, std::string message,
                       std::function<void(bool)> reply) override;
    void fileChooser(WebView& view, const FileChooserRequest& request,
                     std::function<void(std::optional<std::vector<std::string>>)> reply) override;

    // WindowUiDelegate.
    void sidebarClicked(Section section) override;
    void menuSection(int tag) override;
    void command(UiCommand command) override;
    void applicationBecameActive() override;
    void reopened() override;
    void addressOpened(std::string address) override;
    void quitRequested() override;

    // State, readable for the app's wiring and for tests.
    OfflinePages& offlinePages() { return offlinePages_; }
    Section current() const { return current_; }
    const std::optional<std::string>& token() const { return token_; }
    const std::optional<Forum::User>& user() const { return user_; }
    bool online() const { return online_; }
    bool overlayShown() const { return overlayShown_; }
    const std::set<Pane>& loaded() const { return loaded_; }
    const std::map<Pane, std::string>& afterTicket() const { return afterTicket_; }

private:
    static constexpr double distantPast = -std::numeric_limits<double>::infinity();

    // Loop seconds (monotonic); the intervals of the tick and the spacings.
    double now() const;
    WebView& view(Pane pane) { return ui_.webView(pane); }
    std::weak_ptr<AppDelegate> weak() { return weak_from_this(); }
    void scheduleTick();
    void keyringOpened();
    void tokenReadable();
    void setTokenRemovalPending(bool pending);
    void finishSignIn(std::string token);
    void applySidebar(Section section);
    // Reloads the saved pane when it shows the offline page of `host`, so
    // that it lists what has just been saved.
    void reloadSavedPaneShowing(std::string_view host);

    Task<void> saveLatestTask();
    Task<void> routeTask(std::string path, std::string target, WebView* view);
    Task<void> ticketTask(Pane pane, std::string token, std::string next,
                          std::optional<std::string> after);
    Task<void> refreshTask();
    Task<void> signInAgainIfForgotten();
    Task<void> signOutTask(std::optional<std::string> oldToken, bool tellServer, bool tokenRemoved);
    Task<void> saveCourseTask(std::string id, bool refresh);
    Task<void> checkCoursesTask(bool force);
    Task<void> coursesChangedTask();
    Task<void> quitTask(std::shared_ptr<std::function<void()>> finish);

    EventLoop& loop_;
    WindowUi& ui_;
    WebsiteData& websiteData_;
    Browser& browser_;
    NetworkMonitor& monitor_;
    Secrets& secrets_;
    Defaults& defaults_;
    Store& store_;
    Forum& forum_;
    Saver& saver_;
    Alerts& alerts_;
    CourseSaver& courseSaver_;
    OfflinePages offlinePages_;
    SignInExchange exchange_;
    std::optional<std::string> firstSection_;

    struct ButtonState {
        bool selected = false;
        int badge = 0;
    };
    std::map<Section, ButtonState> buttons_;
    std::set<Pane> loaded_;
    bool overlayShown_ = false;
    Section current_ = Section::home;
    std::optional<std::string> token_;
    std::optional<Forum::User> user_;
    bool online_ = true;
    std::map<Pane, double> lastTicket_;
    std::map<Pane, std::string> afterTicket_;
    double lastTick_ = distantPast;
    double lastLatestSave_ = distantPast;
    double lastCourseCheck_ = distantPast;

    bool launched_ = false;
    // The keyring was locked at launch and has been asked to open.
    bool awaitingKeyring_ = false;
    // Sign-out could not delete the token; delete it once the keyring opens.
    bool tokenRemovalPending_ = false;
    // Sign in was pressed while the keyring could not keep the sign-in key
    // (still connecting, or locked); it goes on once the keyring opens.
    bool signInWaiting_ = false;
    // Signed in with a token from the keychain, and the forum has not named
    // the member since: its session may have ended while the app was closed.
    bool storedTokenUnconfirmed_ = false;
    // A sign-in reply from the browser that waits for the keyring to answer.
    std::optional<std::string> pendingReply_;
};

// Whether an address is shown inside the app.
bool shownInside(const Url& url);
// The address a view shows or is loading, parsed; absent before its first load.
std::optional<Url> shownAddress(const WebView& view);
// The section whose pane should show `url` when that is not `from`, or absent.
std::optional<Section> homeSection(const Url& url, Pane from);
// A JavaScript string literal of `text`.
std::string jsString(std::string_view text);
// The topic id in a forum address's path ("/t/slug/123", "/t/123/7"), if any.
std::optional<std::int64_t> topicIdInPath(std::string_view path);
// The sidebar button's title: the section's title and its badge ("99+" above 99).
std::string sidebarTitle(Section section, int badge);

} // namespace tolvane
