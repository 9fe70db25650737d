#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace tolvane {

// The GtkApplication: one instance per desktop session. A second start hands
// its address (or a plain activation) to the running instance over D-Bus and
// exits.
class DesktopApp {
public:
    struct Handlers {
        // Once, at the first activation or the first address, before either is
        // handled: a cold start with an address builds the window too.
        std::function<void()> launch;
        // Each activation: the launcher, a second start without an address.
        std::function<void()> activate;
        // Each address given on a command line, here or in a second start.
        std::function<void(const std::string& uri)> open;
    };

    static constexpr const char* defaultId = "org.tolvane.mac";
    explicit DesktopApp(Handlers handlers, const char* id = defaultId);
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    GtkApplication* get() const { return app_.get(); }
    // Started with --background: the first launch leaves the window closed.
    bool startedInBackground() const { return background_; }
    // Runs until the app quits; the exit status.
    int run(int argc, char** argv);

private:
    void ensureLaunched();
    Handlers handlers_;
    glib::Object<GtkApplication> app_;
    bool launched_ = false;
    bool background_ = false;
    bool backgroundActivation_ = false;
    glib::Connections signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
