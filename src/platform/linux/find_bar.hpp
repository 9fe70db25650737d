#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace tolvane {

// The search bar over the pages: typing finds the text in the page shown
// (case aside, wrapping round), Return and the arrows move between matches,
// and closing the bar clears the highlights.
class FindBar {
public:
    // `shownView` answers the web view on screen, or null.
    explicit FindBar(std::function<WebKitWebView*()> shownView);
    GtkWidget* widget() const { return bar_.get(); }

    // Shows the bar with the keyboard in its entry.
    void open();

private:
    WebKitFindController* finder() const;

    glib::Object<GtkWidget> bar_; // kept beyond the window it is put in
    GtkWidget* entry_ = nullptr;
    std::function<WebKitWebView*()> shownView_;
    glib::Connections signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
