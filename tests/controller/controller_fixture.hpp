#pragma once
#include "controller/start_up.hpp"
#include "core/config.hpp"
#include "fakes/fake_autostart.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/fake_network_monitor.hpp"
#include "fakes/memory_defaults.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_browser.hpp"
#include "fakes/recording_notifier.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/recording_website_data.hpp"
#include "fakes/recording_window_ui.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tolvane::testing {

// The whole app over fakes, started exactly as the app starts: the ports, the
// start-up function, then launch.
struct World {
    using Reply = RecordingTransport::Reply;

    TestLoop loop;
    TempFolder folder;
    RecordingWindowUi ui;
    RecordingWebsiteData websiteData;
    RecordingBrowser browser;
    FakeNetworkMonitor monitor;
    MemorySecretStore keychain;
    MemoryDefaults defaults;
    RecordingTransport transport{loop};
    FakeCookieSource cookies;
    RecordingNotifier notifier;
    FakeAutostart autostart;
    // Started as at login, with the window closed.
    bool startHidden = false;
    bool releaseTicks = true;
    std::unique_ptr<App> app;

    // A keychain that holds this session token at launch.
    void storeToken(const std::string& token) {
        keychain.items[{"org.tolvane.mac", "site-session"}] = {"Tolvane (site-session)",
                                                               Bytes(token.begin(), token.end())};
    }
    std::optional<std::string> storedToken() {
        auto it = keychain.items.find({"org.tolvane.mac", "site-session"});
        if (it == keychain.items.end())
            return std::nullopt;
        return std::string(it->second.value.begin(), it->second.value.end());
    }
    bool hasItem(const std::string& key) {
        return keychain.items.contains({"org.tolvane.mac", key});
    }

    void start(std::optional<std::string> section = std::nullopt) {
        app = startUp(AppPorts{loop, ui, websiteData, browser, monitor, keychain, defaults,
                               transport, cookies, notifier, autostart, folder.path,
                               DateTexts("en_US", "UTC"), std::move(section), startHidden});
        app->controller->launch();
        loop.runUntilIdle();
        // The ticks wait for the first page; these tests start from the
        // launch's own tick, as if that page had come in.
        if (releaseTicks) {
            loop.advance(AppDelegate::firstPageSeconds);
            loop.runUntilIdle();
        }
    }
    AppDelegate& c() { return *app->controller; }
    RecordingWebView& view(Pane pane) { return ui.view(pane); }

    // Requests sent to one address.
    std::size_t sent(const std::string& url) const { return transport.count(url); }
    static std::string forum(std::string_view path) { return Config::forum() + std::string(path); }
    static std::string learn(std::string_view path) { return Config::learn() + std::string(path); }
    static std::string site(std::string_view path) { return Config::site() + std::string(path); }

    ~World() {
        // The controller goes first; the loop then drops what still waits.
        app.reset();
    }
};

} // namespace tolvane::testing
