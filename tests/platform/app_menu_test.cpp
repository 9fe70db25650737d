// The menu bar as the member reads it.
#include "platform/linux/app_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// The labels of a menu's items, sections flattened, with their actions.
void itemsOf(GMenuModel* menu, std::vector<std::string>& out) {
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        if (glib::Object<GMenuModel> section{
                g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION)}) {
            itemsOf(section.get(), out);
            continue;
        }
        char* label = nullptr;
        char* action = nullptr;
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
        out.push_back(std::string(label ? label : "") + " = " + (action ? action : ""));
        g_free(label);
        g_free(action);
    }
}

std::vector<std::string> menu(GMenuModel* bar, const std::string& title) {
    std::vector<std::string> out;
    for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
        char* label = nullptr;
        g_menu_model_get_item_attribute(bar, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        const bool wanted = label && title == label;
        g_free(label);
        if (wanted) {
            glib::Object<GMenuModel> sub{g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU)};
            itemsOf(sub.get(), out);
        }
    }
    return out;
}

// Closing the window hides it and the app goes on for its notifications, so
// there is no Hide; the window's frame commands are a GNOME desktop's.
TEST(AppMenu, TheWindowCommandsAreTheDesktopsOwn) {
    AppMenuModel model(MenuState{true, false, "Sign In…", "tolvane.example"});
    GMenuModel* bar = G_MENU_MODEL(model.bar.get());
    EXPECT_EQ(menu(bar, "Window"),
              (std::vector<std::string>{"Minimize = win.minimize", "Maximize = win.maximize",
                                        "Close Window = win.close", "Tolvane = app.show-window"}));
    for (const auto& item : menu(bar, "Tolvane"))
        EXPECT_EQ(item.find("Hide"), std::string::npos) << item;
    EXPECT_FALSE(menu(bar, "Tolvane").empty());
}

} // namespace
} // namespace tolvane
