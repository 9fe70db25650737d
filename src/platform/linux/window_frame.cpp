/*
 * Builds the application window and carries its size and maximised state from one run to the next
 * through Defaults. The constructor applies the stored frame before it connects a signal; a close
 * request writes the current frame back, then tells the owner. The close action goes through the
 * same request as the title bar's button.
 */
#include "platform/linux/window_frame.hpp"

#include <string_view>

namespace tolvane {

namespace {
constexpr std::string_view frameKey = "window.main";
constexpr int firstWidth = 1240, firstHeight = 820;
} // namespace

// actions_ takes window_.get(), so window_ must stay declared before it: members are initialised
// in declaration order.
WindowFrame::WindowFrame(GtkApplication* app, Defaults& defaults,
                         std::function<void()> becameActive, std::function<void()> closed)
    : defaults_(defaults), window_(GTK_WINDOW(gtk_application_window_new(app))),
      becameActive_(std::move(becameActive)), closed_(std::move(closed)),
      actions_(G_ACTION_MAP(window_.get())) {
    GtkWindow* w = window_.get();
    gtk_window_set_title(w, "Tolvane");
    gtk_window_set_icon_name(w, "org.tolvane.mac");
    gtk_window_set_hide_on_close(w, TRUE);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w), TRUE);
    restoreFrame();

    actions_.add("close", nullptr, [w](GVariant*) { gtk_window_close(w); });
    actions_.add("minimize", nullptr, [w](GVariant*) { gtk_window_minimize(w); });
    // Closing hides the window (the app keeps running for notifications), so
    // there is no Hide of its own; Maximize toggles, as the title bar's does.
    actions_.add("maximize", nullptr, [w](GVariant*) {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    });

    signals_.add<gboolean(GtkWindow*)>(w, "close-request", [this](GtkWindow*) {
        saveFrame();
        if (closed_)
            closed_();
        // FALSE lets GTK's own handler run, which hides the window because hide-on-close is set;
        // TRUE would keep it open.
        return FALSE; // hidden, not destroyed
    });
    signals_.add<void(GtkWindow*, GParamSpec*)>(
        w, "notify::is-active", [this](GtkWindow* window, GParamSpec*) {
            // The property also changes when focus is lost, so the new value is checked.
            if (gtk_window_is_active(window) && becameActive_)
                becameActive_();
        });
}

void WindowFrame::restoreFrame() {
    int width = firstWidth, height = firstHeight;
    bool maximized = false;
    if (auto frame = defaults_.value(frameKey); frame && frame->is_object()) {
        // Judges each side alone: a stored 800 by 700 gives 1240 by 700, as 800 is under the
        // minimum width of 920.
        auto number = [&](const char* key, int fallback, int least) {
            auto v = frame->find(key);
            return v != frame->end() && v->is_number_integer() && v->get<int>() >= least
                       ? v->get<int>()
                       : fallback;
        };
        width = number("width", firstWidth, minWidth);
        height = number("height", firstHeight, minHeight);
        auto m = frame->find("maximized");
        maximized = m != frame->end() && m->is_boolean() && m->get<bool>();
    }
    // Set even when maximising, so that unmaximising has a size to return to.
    gtk_window_set_default_size(window_.get(), width, height);
    if (maximized)
        gtk_window_maximize(window_.get());
}

void WindowFrame::saveFrame() {
    int width = 0, height = 0;
    // While the window is maximised, GTK keeps the unmaximised size here.
    gtk_window_get_default_size(window_.get(), &width, &height);
    defaults_.set(frameKey, Json{{"width", width},
                                 {"height", height},
                                 {"maximized", gtk_window_is_maximized(window_.get()) != FALSE}});
}

} // namespace tolvane
