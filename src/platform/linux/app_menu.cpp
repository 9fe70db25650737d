/*
 * Builds the menu bar as a GMenu tree and registers the accelerators with the application. The two
 * are tied together only by action names: a menu item and a key binding that carry the same string
 * reach the same action. The constructor fills the tree once; afterwards setSignTitle replaces
 * just the sign item, through a pointer into that tree. bindKeys needs no model and works on the
 * GtkApplication alone.
 */
#include "platform/linux/app_menu.hpp"

#include "core/section.hpp"

#include <string>
#include <vector>

namespace tolvane {

namespace {

// Appending copies the item's attributes into the menu, so the item itself can be released on
// return. `action` is a detailed action name: "win.edit::Undo" carries the string target "Undo".
void add(GMenu* menu, const char* label, const char* action, const char* shownKey = nullptr) {
    glib::Object<GMenuItem> item(g_menu_item_new(label, action));
    if (shownKey) // shown beside the item only; the page handles the key itself
        g_menu_item_set_attribute(item.get(), "accel", "s", shownKey);
    g_menu_append_item(menu, item.get());
}

// A new section of `parent`, which keeps it.
GMenu* section(GMenu* parent) {
    // The parent's link holds its own reference, so the returned pointer outlives `part` but is
    // borrowed: it stays valid only while the parent keeps the section.
    glib::Object<GMenu> part(g_menu_new());
    g_menu_append_section(parent, nullptr, G_MENU_MODEL(part.get()));
    return part.get();
}

// A new menu in the bar, which keeps it.
GMenu* submenu(GMenu* bar, const char* title) {
    glib::Object<GMenu> menu(g_menu_new());
    g_menu_append_submenu(bar, title, G_MENU_MODEL(menu.get()));
    return menu.get();
}

} // namespace

AppMenuModel::AppMenuModel(const MenuState& state) : bar(g_menu_new()) {
    GMenu* app = submenu(bar.get(), "Tolvane");
    add(section(app), "About Tolvane", "app.about");
    GMenu* choices = section(app);
    add(choices, "Notifications", "app.notifications");
    add(choices, "Save Topics for Offline Reading", "app.save-topics");
    add(choices, "Start at Login", "app.start-at-login");
    // The sign item has a section to itself because setSignTitle empties the whole section.
    signSection = section(app);
    add(signSection, state.signItemTitle.c_str(), "app.sign");
    add(section(app), "Quit Tolvane", "app.quit");

    GMenu* edit = submenu(bar.get(), "Edit");
    GMenu* history = section(edit);
    add(history, "Undo", "win.edit::Undo", "<Control>z");
    add(history, "Redo", "win.edit::Redo", "<Control><Shift>z");
    GMenu* clipboard = section(edit);
    add(clipboard, "Cut", "win.edit::Cut", "<Control>x");
    add(clipboard, "Copy", "win.edit::Copy", "<Control>c");
    add(clipboard, "Paste", "win.edit::Paste", "<Control>v");
    add(clipboard, "Select All", "win.edit::SelectAll", "<Control>a");
    add(section(edit), "Find…", "win.find");

    GMenu* view = submenu(bar.get(), "View");
    GMenu* moves = section(view);
    add(moves, "Back", "app.back");
    add(moves, "Forward", "app.forward");
    add(moves, "Reload", "app.reload");
    GMenu* zoom = section(view);
    add(zoom, "Zoom In", "app.zoom-in");
    add(zoom, "Zoom Out", "app.zoom-out");
    add(zoom, "Actual Size", "app.zoom-reset");
    GMenu* places = section(view);
    for (Section s : sections::allCases) {
        // The parenthesised number becomes the action's integer target. bindKeys spells its
        // section actions the same way, and the two must stay alike for the keys to belong to
        // these items.
        const std::string action = "app.section(" + std::to_string(sections::rawValue(s)) + ")";
        add(places, std::string(sections::title(s)).c_str(), action.c_str());
    }
    add(section(view), "Print…", "win.print");

    GMenu* window = submenu(bar.get(), "Window");
    GMenu* frame = section(window);
    add(frame, "Minimize", "win.minimize");
    add(frame, "Maximize", "win.maximize");
    add(frame, "Close Window", "win.close");
    add(section(window), "Tolvane", "app.show-window");

    GMenu* help = submenu(bar.get(), "Help");
    add(help, state.siteHost.c_str(), "app.open-website");
    add(help, "Open This Page in Your Browser", "app.open-in-browser");
}

// A GMenu item cannot be edited once appended, so it is removed and added again. The section
// object stays the same, which keeps its place in the menu and keeps signSection valid.
void AppMenuModel::setSignTitle(const std::string& title) {
    g_menu_remove_all(signSection);
    add(signSection, title.c_str(), "app.sign");
}

void AppMenuModel::bindKeys(GtkApplication* app) {
    struct Binding {
        const char* action;
        std::vector<const char*> keys;
    };
    // The first key of each list is the primary one, which GTK may show beside the menu item; the
    // rest are alternatives, such as the keypad's plus and minus.
    const Binding bindings[] = {
        {"app.back", {"<Control>bracketleft", "<Alt>Left"}},
        {"app.forward", {"<Control>bracketright", "<Alt>Right"}},
        {"app.reload", {"<Control>r", "F5"}},
        {"app.zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
        {"app.zoom-out", {"<Control>minus", "<Control>KP_Subtract"}},
        {"app.zoom-reset", {"<Control>0", "<Control>KP_0"}},
        {"app.show-window", {"<Control><Shift>exclam", "<Control><Shift>1"}},
        {"app.quit", {"<Control>q"}},
        {"win.close", {"<Control>w"}},
        {"win.minimize", {"<Control>m"}},
        {"win.find", {"<Control>f"}},
        {"win.print", {"<Control>p"}},
    };
    for (const auto& b : bindings) {
        auto keys = b.keys;
        // GTK expects a null-terminated array; the list is copied first because the table is
        // const.
        keys.push_back(nullptr);
        gtk_application_set_accels_for_action(app, b.action, keys.data());
    }
    // Ctrl+1 … Ctrl+9: the first nine sections.
    for (int raw = 0; raw < 9; ++raw) {
        // Raw values count from 0 and keys from 1: raw 0 gets Ctrl+1 and raw 8 gets Ctrl+9. Later
        // sections have no key here.
        const std::string action = "app.section(" + std::to_string(raw) + ")";
        const std::string key = "<Control>" + std::to_string(raw + 1);
        const char* keys[] = {key.c_str(), nullptr};
        gtk_application_set_accels_for_action(app, action.c_str(), keys);
    }
}

} // namespace tolvane
