#include "wiring.hpp"

#include "alerts/alerts.hpp"
#include "offline/date_texts.hpp"
#include "platform/linux/desktop_app.hpp"
#include "platform/linux/gio_browser.hpp"
#include "platform/linux/gio_network_monitor.hpp"
#include "platform/linux/gio_notifier.hpp"
#include "platform/linux/glib_event_loop.hpp"
#include "platform/linux/glib_log.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/linux/json_file_defaults.hpp"
#include "platform/linux/launcher_badge.hpp"
#include "platform/linux/libsecret_store.hpp"
#include "platform/linux/main_window.hpp"
#include "platform/linux/portal_autostart.hpp"
#include "platform/linux/xdg_autostart.hpp"
#ifdef TOLVANE_SAMPLE_SITE
#include "platform/linux/sample_site/sample_site_access.hpp"
#endif
#include "controller/start_up.hpp"
#include "core/config.hpp"
#include "platform/linux/soup_transport.hpp"
#include "platform/linux/web_session.hpp"
#include "storage/store.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// How long quitting waits for keychain writes, when the keyring is slow to answer.
constexpr auto keychainSettleLimit = std::chrono::seconds(3);

// A sample build opens the site host's pages, such as the app-connect page,
// through the sample site's loopback address, which any browser can reach.
std::unique_ptr<Browser> makeBrowser() {
#ifdef TOLVANE_SAMPLE_SITE
    if (auto access = SampleSiteAccess::forThisBuild())
        return std::make_unique<SampleSiteBrowser>(std::make_unique<GioBrowser>(), *access);
#endif
    return std::make_unique<GioBrowser>();
}

// Inside a sandbox the autostart folder is out of reach: the portal keeps the entry.
std::unique_ptr<Autostart> makeAutostart(Defaults& defaults) {
    const auto program = XdgAutostart::thisProgram();
    if (PortalAutostart::sandboxed())
        return std::make_unique<PortalAutostart>(
            defaults, std::vector<std::string>{program.filename().string(), "--background"});
    return std::make_unique<XdgAutostart>(program);
}

// Everything that lives from the first activation to the end of the process.
// It starts in steps. The activation shows the window with its sidebar and
// toolbar but no pages (unless the app starts in the background); after its
// first paint the web engine starts, then the controller, which fills the
// window, each on a turn of its own. So the window draws at once instead of
// after the engine's start, the longest part of which is loading the
// graphics driver.
struct Running {
    GlibEventLoop loop;
    JsonFileDefaults defaults;
    LibsecretStore keychain;
    std::unique_ptr<Browser> browser = makeBrowser();
    std::unique_ptr<Autostart> autostart = makeAutostart(defaults);
    GioNetworkMonitor monitor;
    SoupTransport transport{loop, {Config::userAgent()}};
    std::unique_ptr<App> app;
    std::optional<WebSession> session;
    std::optional<SessionWebsiteData> websiteData;
    std::optional<SessionCookieSource> cookies;
    std::unique_ptr<LauncherBadge> badge;
    std::unique_ptr<GioNotifier> notifier;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Hooks::Watch> watch;
    GtkApplication* gtk;
    const Hooks& hooks;
    bool hidden;
    // Activations and addresses that came before the controller, in order.
    std::vector<std::function<void()>> waiting;
    bool starting = false;
    glib::Connections firstPaint; // last: disconnected before the rest goes

    Running(GtkApplication* gtk, const Hooks& hooks, bool hidden)
        : gtk(gtk), hooks(hooks), hidden(hidden) {
        GApplication* g = G_APPLICATION(gtk);
        if (GDBusConnection* bus = g_application_get_dbus_connection(g))
            badge = std::make_unique<LauncherBadge>(bus, "org.tolvane.mac.desktop");
        notifier = std::make_unique<GioNotifier>(g);
        window = std::make_unique<MainWindow>(gtk, defaults, badge.get());
        // Until the controller keeps it running, with or without a window.
        g_application_hold(g);
        if (hidden) {
            startSoon();
            return;
        }
        window->showFrame();
        if (hooks.windowShown)
            hooks.windowShown(gtk, *window);
        // After the first frame, so that it is drawn before the engine's
        // start holds the loop. A window that is never painted (no
        // compositor to show it) waits a second at most.
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window->window())))
            firstPaint.add<void(GdkFrameClock*)>(clock, "after-paint",
                                                 [this](GdkFrameClock*) { startSoon(); });
        loop.postAfter(std::chrono::seconds(1), [this] { startSoon(); });
    }

    void startSoon() {
        firstPaint.clear();
        if (!std::exchange(starting, true))
            loop.post([this] { start(); });
    }

    void start() {
        // The scheme handler asks the controller's pages, which exist once
        // the controller does; until then nothing is loaded.
        session.emplace(WebFolders::forUser(), [this](std::string_view address) {
            return app ? app->controller->offlinePages().respond(address)
                       : std::optional<SchemeResponse>();
        });
        websiteData.emplace(session->network());
        cookies.emplace(session->network());
        window->attach(*session);
        // Told like the forum's notifications: escaped as the service needs,
        // and only while the member wants notifications.
        session->onDownloadFinished = [this](const std::string& file) {
            if (app)
                Alerts::shared().downloadEnded(file, std::nullopt);
        };
        session->onDownloadFailed = [this](const std::string& file, const std::string& reason) {
            if (app)
                Alerts::shared().downloadEnded(file, reason);
        };
        // The engine's context and the controller's first pages are each
        // long; on turns of their own, the window answers in between.
        loop.post([this] { startController(); });
    }

    void startController() {
        WindowUi* ui = window.get();
        NetworkMonitor* reachability = &monitor;
        if (hooks.watch)
            watch = hooks.watch(gtk, *window, monitor);
        if (watch) {
            ui = watch.get();
            reachability = watch.get();
        }
        const char* section = std::getenv("TQ_SECTION");
        app = startUp(AppPorts{
            loop, *ui, *websiteData, *browser, *reachability, keychain, defaults, transport,
            *cookies, *notifier, *autostart, Store::directory(), DateTexts::fromEnvironment(),
            section ? std::optional<std::string>(section) : std::nullopt, hidden});
        app->controller->launch();
        if (hooks.windowBuilt)
            hooks.windowBuilt(gtk, *window);
        // The spelling dictionaries, away from the first pages: on the first
        // idle turn they fell in the middle of the forum page's load.
        loop.postAfter(std::chrono::seconds(3), [this] { session->checkSpelling(); });
        g_application_release(G_APPLICATION(gtk));
        for (auto& next : std::exchange(waiting, {}))
            next();
    }

    // Runs `fn` now if the controller has started, else once it has.
    void whenStarted(std::function<void()> fn) {
        if (app)
            fn();
        else
            waiting.push_back(std::move(fn));
    }
};

} // namespace

int runApp(int argc, char** argv, const Hooks& hooks) {
    Log::installShared(std::make_unique<GlibLog>());
    std::unique_ptr<Running> running;
    DesktopApp* self = nullptr;
    DesktopApp desktop({
        .launch =
            [&] {
                running =
                    std::make_unique<Running>(self->get(), hooks, self->startedInBackground());
            },
        .activate = [&] { running->whenStarted([&] { running->window->reopened(); }); },
        .open =
            [&](const std::string& uri) {
                running->whenStarted([&, uri] { running->window->addressOpened(uri); });
            },
    });
    self = &desktop;
    const int status = desktop.run(argc, argv);
    // Keychain writes are made in the background: a token saved just before
    // the member quit still has to reach the keyring.
    if (running && !running->keychain.settle(keychainSettleLimit))
        Log::failure("keyring", "some keychain writes did not reach the keyring before quitting");
    running.reset();
    return status;
}

} // namespace tolvane
