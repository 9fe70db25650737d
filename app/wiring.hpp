#pragma once
#include "platform/linux/main_window.hpp"
#include "platform/network_monitor.hpp"
#include "platform/window_ui.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace tolvane {

// What a build that watches the running app from outside adds to it: the
// tests' build of the app installs these; the member's app runs with none, so
// nothing of the tests is linked into it.
struct Hooks {
    // Stands between the controller and the real window and network monitor,
    // passing everything on.
    class Watch : public WindowUi, public NetworkMonitor {};

    // Once, before the controller starts: what the controller is given in
    // place of the window and the monitor, or nothing to give it the real
    // ones. It goes before the window does.
    std::function<std::unique_ptr<Watch>(GtkApplication*, MainWindow&, NetworkMonitor&)> watch;
    // Once the empty window has been shown, before the web engine starts;
    // not in a start in the background.
    std::function<void(GtkApplication*, MainWindow&)> windowShown;
    // Once the window has been built and presented.
    std::function<void(GtkApplication*, MainWindow&)> windowBuilt;
};

// Builds the platform objects, hands them to the controller and runs the
// GtkApplication until it quits; the exit status. A second start hands its
// tolvane:// address to the running one and exits.
int runApp(int argc, char** argv, const Hooks& hooks = {});

} // namespace tolvane
