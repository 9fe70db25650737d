#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/main_window.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// A self-check that the app runs when TOLVANE_PROBE names a folder: it times
// every turn of the main loop, and once the window has settled after start-up
// it writes a picture of the whole window (window.png) and the sidebar's rows
// (sidebar.txt), clicks through every section, writing the longest turn of
// each phase (slices.txt), and quits the normal way. The first phase, "first
// frame", runs from the probe's making to the window's first paint, that
// paint's turn included; "start-up" from there until the window settles. Tests and measurements
// start the tests' build of the app (tolvane-probed) with it; the member's
// app has no such thing.
// With TOLVANE_PROBE_HOLD=1 it holds twice, so that a measurement can look at
// the settled app from outside: once start-up has settled, before the first
// section, and once every section has been walked, before quitting. Each time
// it writes the file "holding" into the folder (holding "start-up" or
// "walked") and goes on once that file is removed. (Not a signal: the web
// engine's JavaScript threads take SIGUSR1 for themselves.) The turns while
// it holds count nowhere.
class StartProbe {
public:
    // Absent unless the variable is set. Make it before the loop runs, so
    // that start-up is timed from the first turn.
    static std::unique_ptr<StartProbe> fromEnvironment();
    StartProbe(std::filesystem::path folder, bool hold);
    ~StartProbe();
    StartProbe(const StartProbe&) = delete;
    StartProbe& operator=(const StartProbe&) = delete;

    // The empty window has been shown: its first paint ends the first phase.
    void windowShown(MainWindow& window);
    // The window exists and has been presented: start-up ends when it settles.
    void windowBuilt(GtkApplication* app, MainWindow& window);

private:
    struct Phase {
        std::string name;
        std::chrono::steady_clock::duration longest{};
        long turns = 0;
    };
    static gint poll(GPollFD* fds, guint count, gint timeout);
    void turnEnded(std::chrono::steady_clock::duration busy);
    void watchFirstPaint(GtkWidget* window);
    void waitUntilSettled(std::function<void()> then);
    bool settled();
    void startUpDone();
    void nextSection();
    void finish();
    // Once the web engine checks spelling (asked for a few seconds after
    // the controller starts), writes "spelling.txt" and does `then`.
    void whenSpellingIsOn(std::function<void()> then);
    // Holds, when asked to, then does `then`; else does it at once.
    void holdThen(const std::string& what, std::function<void()> then);
    static void holdingChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer probe);
    void writeScreenshot();
    std::vector<GtkWidget*> sectionButtons() const;

    std::filesystem::path folder_;
    GtkApplication* app_ = nullptr;
    MainWindow* window_ = nullptr;
    std::vector<Phase> phases_{Phase{"first frame"}};
    // From the making: the turn that starts the app comes before any poll.
    std::optional<std::chrono::steady_clock::time_point> turnStart_ =
        std::chrono::steady_clock::now();
    gulong firstPaint_ = 0;
    GdkFrameClock* firstPaintClock_ = nullptr;
    bool firstPainted_ = false;
    std::chrono::steady_clock::time_point phaseStart_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastLoadEvent_ = phaseStart_;
    std::size_t nextButton_ = 0;
    guint timer_ = 0;
    bool ownWork_ = false; // the probe's own turn, left out of the figures
    std::vector<gulong> loadHandlers_;
    bool hold_ = false;
    std::function<void()> held_; // what follows the present hold
    glib::Object<GFileMonitor> holdWatch_;
};

} // namespace tolvane
