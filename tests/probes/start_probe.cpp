/*
 * Times the main loop's turns by putting its own poll function into the default main context, and
 * drives the app through a chain of callbacks. windowBuilt starts a wait, startUpDone writes the
 * first files, nextSection clicks one button and waits again until none is left, and finish writes
 * the figures and leads to the "quit" action. The last entry of phases_ is the one being measured,
 * so pushing a phase also moves the counting. The waits share timer_, so one must end before the
 * next begins.
 */
#include "start_probe.hpp"

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace tolvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A page counts as settled when nothing has loaded for this long.
constexpr auto quietPeriod = std::chrono::milliseconds(1000);
// A section that never settles is left after this long.
constexpr auto phaseLimit = std::chrono::seconds(10);

// The poll function is a plain C callback: it reaches the one probe here.
StartProbe* running = nullptr;

double milliseconds(SteadyClock::duration d) {
    // The double keeps the fraction: 16,700 microseconds give 16.7, where a whole-number duration
    // would be cut to 16.
    return std::chrono::duration<double, std::milli>(d).count();
}

// Goes depth first in child order and does not look inside a button it has taken. That order is
// both the order of the rows in sidebar.txt and the order of the walk.
void collectSections(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    if (GTK_IS_BUTTON(widget) && gtk_widget_has_css_class(widget, "section")) {
        out.push_back(widget);
        return;
    }
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        collectSections(c, out);
}

// The text of the last label inside a sidebar row: its title and badge.
std::string rowText(GtkWidget* widget) {
    std::string text;
    if (GTK_IS_LABEL(widget))
        text = gtk_label_get_text(GTK_LABEL(widget));
    // A later child with text replaces an earlier one, while an empty one changes nothing: labels
    // "A" and "B" give "B", "A" and "" give "A".
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (auto inner = rowText(c); !inner.empty())
            text = inner;
    return text;
}

std::string trimmed(const std::string& s) {
    // Only spaces are cut. For "  ab " first is 2 and the last non-space is 3, so 3 - 2 + 1 = 2
    // characters remain; a string of spaces alone must not reach substr, which throws for npos.
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

} // namespace

std::unique_ptr<StartProbe> StartProbe::fromEnvironment() {
    const char* folder = std::getenv("TOLVANE_PROBE");
    // An empty value counts as unset, and holding needs exactly "1".
    if (!folder || !*folder)
        return nullptr;
    const char* hold = std::getenv("TOLVANE_PROBE_HOLD");
    return std::make_unique<StartProbe>(folder, hold && std::string_view(hold) == "1");
}

StartProbe::StartProbe(std::filesystem::path folder, bool hold)
    : folder_(std::move(folder)), hold_(hold) {
    std::filesystem::create_directories(folder_);
    // A "holding" left by an earlier run would look like a hold of this one.
    std::filesystem::remove(folder_ / "holding");
    running = this;
    // A null context means the default one, which the application's loop runs on.
    g_main_context_set_poll_func(nullptr, &StartProbe::poll);
}

StartProbe::~StartProbe() {
    // A null function gives the context back its usual g_poll.
    g_main_context_set_poll_func(nullptr, nullptr);
    if (firstPaint_)
        g_signal_handler_disconnect(firstPaintClock_, firstPaint_);
    // The timer callbacks set timer_ to 0 before they remove their source, so a nonzero id still
    // names a live one.
    if (timer_)
        g_source_remove(timer_);
    if (holdWatch_) {
        g_signal_handlers_disconnect_by_data(holdWatch_.get(), this);
        g_file_monitor_cancel(holdWatch_.get());
    }
    running = nullptr;
}

// Everything the loop does between two polls is one turn: the dispatch of
// every source that was ready, during which the window cannot answer.
gint StartProbe::poll(GPollFD* fds, guint count, gint timeout) {
    const auto entered = SteadyClock::now();
    // Time spent waiting inside g_poll is not counted: if one poll returns at 100 ms and the next
    // is entered at 130 ms, the turn took 30 ms.
    if (running && running->turnStart_)
        running->turnEnded(entered - *running->turnStart_);
    const gint ready = g_poll(fds, count, timeout);
    if (running)
        running->turnStart_ = SteadyClock::now();
    return ready;
}

void StartProbe::turnEnded(SteadyClock::duration busy) {
    // The exchange clears the mark, so it excuses a single turn. It stands first so that the mark
    // is also used up while a hold is on.
    if (std::exchange(ownWork_, false) || held_)
        return;
    // A turn is charged to whichever phase is last when the turn ends, even if that phase was
    // pushed halfway through it.
    Phase& phase = phases_.back();
    phase.longest = std::max(phase.longest, busy);
    ++phase.turns;
    // Pushed after the counting above, so the painting turn stays in the first phase. The size
    // check lets this happen once.
    if (firstPainted_ && phases_.size() == 1)
        phases_.push_back(Phase{"start-up"});
}

void StartProbe::watchFirstPaint(GtkWidget* window) {
    // Called from both windowShown and windowBuilt; the second call does nothing if the first has
    // connected or the paint has already come.
    if (firstPaint_ || firstPainted_)
        return;
    // A window has no frame clock until it is realized, in which case a later call tries again.
    firstPaintClock_ = gtk_widget_get_frame_clock(window);
    if (!firstPaintClock_)
        return;
    firstPaint_ = glib::connect<void(GdkFrameClock*)>(
        firstPaintClock_, "after-paint", [this](GdkFrameClock* clock) {
            firstPainted_ = true;
            // The id becomes 0 so that the destructor does not disconnect the handler a second
            // time.
            g_signal_handler_disconnect(clock, std::exchange(firstPaint_, 0));
        });
}

void StartProbe::windowShown(MainWindow& window) {
    watchFirstPaint(GTK_WIDGET(window.window()));
}

void StartProbe::windowBuilt(GtkApplication* app, MainWindow& window) {
    app_ = app;
    window_ = &window;
    phaseStart_ = SteadyClock::now(); // settling is counted from the window on
    watchFirstPaint(GTK_WIDGET(window.window()));
    for (Pane p : panes::allCases) {
        WebKitWebView* view = window.pane(p).native();
        loadHandlers_.push_back(glib::connect<void(WebKitWebView*, WebKitLoadEvent)>(
            view, "load-changed",
            [this](WebKitWebView*, WebKitLoadEvent) { lastLoadEvent_ = SteadyClock::now(); }));
    }
    waitUntilSettled([this] { startUpDone(); });
}

bool StartProbe::settled() {
    const auto now = SteadyClock::now();
    // Comes before the other checks, so that an unmapped window or an endless load cannot stop the
    // walk. The mark on the name ends up in slices.txt; it is added at each call past the limit,
    // so the caller stops asking after true.
    if (now - phaseStart_ > phaseLimit) {
        std::cerr << "probe: " << phases_.back().name << " did not settle\n";
        phases_.back().name += " (did not settle)";
        return true;
    }
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_->window())))
        return false;
    for (Pane p : panes::allCases)
        if (window_->pane(p).isLoading())
            return false;
    // A phase without loads still lasts one quiet period. Started at 0 ms with its last load event
    // at 400 ms, it settles from 1400 ms; without any event, from 1000 ms.
    return now - std::max(lastLoadEvent_, phaseStart_) >= quietPeriod;
}

void StartProbe::waitUntilSettled(std::function<void()> then) {
    struct Wait {
        StartProbe* probe;
        std::function<void()> then;
    };
    timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        [](gpointer data) -> gboolean {
            auto& wait = *static_cast<Wait*>(data);
            if (!wait.probe->settled())
                return G_SOURCE_CONTINUE;
            wait.probe->timer_ = 0;
            // One more frame, so that what settled is also painted.
            GtkWidget* window = GTK_WIDGET(wait.probe->window_->window());
            GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
            // The Wait is deleted once this source is removed, before the frame is painted, so the
            // continuation moves into an object of its own, which the handler deletes.
            auto* painted = new std::function<void()>(std::move(wait.then));
            g_signal_connect_data(clock, "after-paint",
                                  G_CALLBACK(+[](GdkFrameClock* c, gpointer fn) {
                                      auto* then = static_cast<std::function<void()>*>(fn);
                                      // Disconnected before the continuation runs, so that a
                                      // further frame cannot run it again. The pointer belongs to
                                      // this wait alone, so no other handler matches.
                                      g_signal_handlers_disconnect_by_data(c, fn);
                                      (*then)();
                                      delete then;
                                  }),
                                  painted, nullptr, GConnectFlags{});
            // An idle window may paint no further frame by itself, and "after-paint" would not
            // come.
            gtk_widget_queue_draw(window);
            return G_SOURCE_REMOVE;
        },
        new Wait{this, std::move(then)}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

std::vector<GtkWidget*> StartProbe::sectionButtons() const {
    std::vector<GtkWidget*> out;
    collectSections(GTK_WIDGET(window_->window()), out);
    return out;
}

void StartProbe::startUpDone() {
    // Keeps the cost of the screenshot and the files out of the figures.
    ownWork_ = true;
    writeScreenshot();
    // What the window's X11 class (WM_CLASS) is made from.
    std::ofstream(folder_ / "program-name.txt") << g_get_prgname() << '\n';
    std::ofstream rows(folder_ / "sidebar.txt");
    for (GtkWidget* button : sectionButtons())
        rows << trimmed(rowText(button))
             << (gtk_widget_has_css_class(button, "selected") ? "\t(selected)" : "") << '\n';
    // Closed before the hold begins, so that whoever sees "holding" finds the rows complete.
    rows.close();
    holdThen("start-up", [this] { nextSection(); });
}

void StartProbe::holdThen(const std::string& what, std::function<void()> then) {
    if (!hold_) {
        then();
        return;
    }
    // From here on turnEnded counts nothing, until held_ is emptied.
    held_ = std::move(then);
    const auto file = folder_ / "holding";
    glib::Object<GFile> watched(g_file_new_for_path(file.c_str()));
    if (holdWatch_)
        g_signal_handlers_disconnect_by_data(holdWatch_.get(), this);
    // The watch starts before the file appears, so that even a quick removal is noticed. The
    // file's own appearance is reported too, and holdingChanged passes over it because the file
    // exists.
    holdWatch_.reset(g_file_monitor_file(watched.get(), G_FILE_MONITOR_NONE, nullptr, nullptr));
    g_signal_connect(holdWatch_.get(), "changed", G_CALLBACK(&StartProbe::holdingChanged), this);
    // Written whole: whoever waits for the file reads all of it.
    std::ofstream(folder_ / "holding.part") << what << '\n';
    std::filesystem::rename(folder_ / "holding.part", file);
}

void StartProbe::holdingChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
    auto& probe = *static_cast<StartProbe*>(data);
    if (!probe.held_ || std::filesystem::exists(probe.folder_ / "holding"))
        return;
    // This turn stands for the one the probe held in: its own.
    probe.ownWork_ = true;
    // Emptied before the call, so that a further event finds nothing to run and the continuation
    // is free to hold again.
    std::exchange(probe.held_, nullptr)();
}

void StartProbe::nextSection() {
    // Collected anew at each step, while nextButton_ is a mere index: the walk relies on the
    // buttons keeping their order.
    const auto buttons = sectionButtons();
    if (nextButton_ >= buttons.size()) {
        finish();
        return;
    }
    GtkWidget* button = buttons[nextButton_++];
    phases_.push_back(Phase{"section " + trimmed(rowText(button))});
    phaseStart_ = SteadyClock::now();
    g_signal_emit_by_name(button, "clicked");
    waitUntilSettled([this] { nextSection(); });
}

void StartProbe::finish() {
    // Written before the wait for spelling, so the turns from here on appear in no figure.
    std::ofstream out(folder_ / "slices.txt");
    for (const Phase& phase : phases_)
        out << phase.name << '\t' << milliseconds(phase.longest) << " ms longest of " << phase.turns
            << " turns\n";
    out.close();
    whenSpellingIsOn([this] {
        holdThen("walked",
                 [this] { g_action_group_activate_action(G_ACTION_GROUP(app_), "quit", nullptr); });
    });
}

void StartProbe::whenSpellingIsOn(std::function<void()> then) {
    struct Wait {
        StartProbe* probe;
        std::function<void()> then;
    };
    // Unlike settled(), this has no time limit: the probe's quit comes only after spell checking
    // is on.
    timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        [](gpointer data) -> gboolean {
            auto& wait = *static_cast<Wait*>(data);
            WebKitWebContext* context =
                webkit_web_view_get_context(wait.probe->window_->pane(Pane::forum).native());
            if (!webkit_web_context_get_spell_checking_enabled(context))
                return G_SOURCE_CONTINUE;
            wait.probe->timer_ = 0;
            std::ofstream out(wait.probe->folder_ / "spelling.txt");
            // The list ends with a null pointer; without a list the file is still made, but empty.
            if (const char* const* languages =
                    webkit_web_context_get_spell_checking_languages(context))
                for (; *languages; ++languages)
                    out << *languages << '\n';
            out.close();
            wait.then();
            return G_SOURCE_REMOVE;
        },
        new Wait{this, std::move(then)}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

void StartProbe::writeScreenshot() {
    GtkWidget* window = GTK_WIDGET(window_->window());
    const int width = gtk_widget_get_width(window), height = gtk_widget_get_height(window);
    glib::Object<GdkPaintable> paintable(gtk_widget_paintable_new(window));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
    // Uses up the snapshot, and gives null when nothing was drawn; then no picture is written.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return;
    glib::Object<GdkTexture> texture(
        gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, nullptr));
    // The texture holds the rendered pixels itself, so the node can go before the PNG is saved.
    gsk_render_node_unref(node);
    gdk_texture_save_to_png(texture.get(), (folder_ / "window.png").c_str());
}

} // namespace tolvane
