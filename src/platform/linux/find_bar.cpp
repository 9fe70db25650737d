/*
 * Connects a GTK search bar to the find controller of whichever web view is shown. The entry's
 * signals start, step through or finish a search, and leaving search mode finishes it too. The
 * view is asked for again at each signal, and nothing happens when there is none.
 */
#include "platform/linux/find_bar.hpp"

namespace tolvane {

FindBar::FindBar(std::function<WebKitWebView*()> shownView)
    : bar_(glib::sunk(gtk_search_bar_new())), entry_(gtk_search_entry_new()),
      shownView_(std::move(shownView)) {
    auto* bar = GTK_SEARCH_BAR(bar_.get());
    gtk_widget_set_size_request(entry_, 320, -1);
    gtk_search_bar_set_child(bar, entry_);
    gtk_search_bar_connect_entry(bar, GTK_EDITABLE(entry_));
    gtk_search_bar_set_show_close_button(bar, TRUE);

    signals_.add<void(GtkSearchEntry*)>(entry_, "search-changed", [this](GtkSearchEntry* e) {
        auto* find = finder();
        const char* text = gtk_editable_get_text(GTK_EDITABLE(e));
        if (!find)
            return;
        // An emptied entry ends the search, which removes the highlights; otherwise G_MAXUINT
        // leaves the number of matches uncapped.
        if (*text)
            webkit_find_controller_search(
                find, text, WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
                G_MAXUINT);
        else
            webkit_find_controller_search_finish(find);
    });
    auto next = [this](GtkSearchEntry*) {
        if (auto* find = finder())
            webkit_find_controller_search_next(find);
    };
    signals_.add<void(GtkSearchEntry*)>(entry_, "activate", next);
    signals_.add<void(GtkSearchEntry*)>(entry_, "next-match", next);
    signals_.add<void(GtkSearchEntry*)>(entry_, "previous-match", [this](GtkSearchEntry*) {
        if (auto* find = finder())
            webkit_find_controller_search_previous(find);
    });
    // Watching the property catches every way of closing the bar, the close button and Escape
    // alike.
    signals_.add<void(GtkSearchBar*, GParamSpec*)>(
        bar, "notify::search-mode-enabled", [this](GtkSearchBar* b, GParamSpec*) {
            if (!gtk_search_bar_get_search_mode(b))
                if (auto* find = finder())
                    webkit_find_controller_search_finish(find);
        });
}

WebKitFindController* FindBar::finder() const {
    WebKitWebView* view = shownView_ ? shownView_() : nullptr;
    return view ? webkit_web_view_get_find_controller(view) : nullptr;
}

void FindBar::open() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), TRUE);
    // Done even when the bar is already open, so a second call brings the keyboard back to the
    // entry.
    gtk_widget_grab_focus(entry_);
}

} // namespace tolvane
