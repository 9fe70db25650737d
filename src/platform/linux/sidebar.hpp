#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/window_ui.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>

namespace tolvane {

// The navy column at the window's left: crest and name, the three groups of
// section buttons, and the account box. Shows what it is told; reports clicks.
class Sidebar {
public:
    Sidebar(std::function<void(Section)> sectionClicked, std::function<void()> signClicked);
    GtkWidget* widget() const { return root_.get(); }

    void setLook(Section section, const SidebarButtonLook& look);
    void setAccountLine(const std::string& text);
    void setSignTitle(const std::string& title);
    // The icon-theme name that stands for a section's symbol.
    static const char* iconName(Section section);

private:
    struct Row {
        GtkWidget* button;
        GtkWidget* label;
    };
    GtkWidget* heading(const std::string& text);
    glib::Object<GtkWidget> root_; // kept beyond the window it is put in
    std::map<Section, Row> rows_;
    GtkWidget* userLabel_;
    GtkWidget* signButton_;
    std::function<void(Section)> sectionClicked_;
    std::function<void()> signClicked_;
    glib::Connections signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
