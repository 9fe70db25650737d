#pragma once
#include "controller/app_delegate.hpp"
#include "offline/date_texts.hpp"
#include "platform/autostart.hpp"
#include "platform/browser.hpp"
#include "platform/cookie_source.hpp"
#include "platform/defaults.hpp"
#include "platform/http_transport.hpp"
#include "platform/network_monitor.hpp"
#include "platform/notifier.hpp"
#include "platform/secret_store.hpp"
#include "platform/website_data.hpp"
#include "platform/window_ui.hpp"
#include "storage/secrets.hpp"
#include "support/event_loop.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

// Everything the app needs from the platform. The ports must outlive the App.
struct AppPorts {
    EventLoop& loop;
    WindowUi& ui;
    WebsiteData& websiteData;
    Browser& browser;
    NetworkMonitor& monitor;
    SecretStore& secretStore;
    Defaults& defaults;
    HttpTransport& transport;
    CookieSource& cookies;
    Notifier& notifier;
    Autostart& autostart;
    // The app's data folder; the offline store lives inside it.
    std::filesystem::path dataDirectory;
    DateTexts dates;
    // The environment's TQ_SECTION, if set.
    std::optional<std::string> firstSection;
    // Started with --background (at login): the window stays closed.
    bool startHidden = false;
};

// The running app: the keychain access the shared instances use, and the controller.
struct App {
    std::unique_ptr<Secrets> secrets;
    std::shared_ptr<AppDelegate> controller;
};

// Makes the shared instances (store, forum client, topic saver, alerts, course
// saver) over the ports and the controller over them, with the window's
// delegate set. Launching is the caller's next step: controller->launch().
// The offline scheme's pages are answered by controller->offlinePages().
std::unique_ptr<App> startUp(AppPorts ports);

} // namespace tolvane
