/*
 * Checks the parts of the main window one by one on live GTK widgets. Each part is given a
 * callback or a getter; the test finds widgets by tooltip, CSS class or their place in the tree,
 * causes what a user would cause, and compares what came back. Results that need turns of the main
 * loop, such as a mapped widget, a WebKit search or an open dialog, are waited for with spinUntil.
 */
#include "gui_support.hpp"
#include "platform/linux/dialogs.hpp"
#include "platform/linux/find_bar.hpp"
#include "platform/linux/gtk_window.hpp"
#include "platform/linux/signed_out_overlay.hpp"
#include "platform/linux/toolbar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::spinUntil;

// The first widget under `root`, in tree order, that `match` accepts.
GtkWidget* find(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (match(root))
        return root;
    // Depth first: a child's whole subtree is searched before its next sibling. The pointer found
    // is borrowed from the tree.
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = find(c, match))
            return found;
    return nullptr;
}

GtkWidget* buttonWithTooltip(GtkWidget* root, const std::string& tip) {
    return find(root, [&](GtkWidget* w) {
        // Null for a widget without a tooltip, so it is tested before the string comparison.
        const char* t = gtk_widget_get_tooltip_text(w);
        return GTK_IS_BUTTON(w) && t && tip == t;
    });
}

class MainWindowPartsTest : public ::testing::Test {
protected:
    MainWindowPartsTest() { testing::startGtk(); }
    // A window of its own around `child`.
    glib::Window show(GtkWidget* child) {
        glib::Window window(GTK_WINDOW(gtk_window_new()));
        gtk_window_set_child(window.get(), child);
        gtk_window_present(window.get());
        // Presenting only asks for the window; the child may be mapped in a later turn of the main
        // loop.
        spinUntil([&] { return gtk_widget_get_mapped(child); });
        return window;
    }
};

TEST_F(MainWindowPartsTest, ToolbarButtonsReportTheirCommandsAndItShowsTheTitle) {
    std::vector<UiCommand> commands;
    Toolbar toolbar([&](UiCommand c) { commands.push_back(c); });
    for (const char* tip : {"Back", "Forward", "Reload", "Open this page in your browser"}) {
        GtkWidget* button = buttonWithTooltip(toolbar.widget(), tip);
        ASSERT_TRUE(button) << tip;
        // Emitting runs the handlers before it returns, so the commands stand in click order
        // without a wait, though the toolbar is in no window.
        g_signal_emit_by_name(button, "clicked");
    }
    EXPECT_EQ(commands, (std::vector<UiCommand>{UiCommand::goBack, UiCommand::goForward,
                                                UiCommand::reload, UiCommand::openInBrowser}));
    toolbar.setTitle("Latest");
    GtkWidget* title = find(toolbar.widget(), [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "page-title");
    });
    ASSERT_TRUE(title);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(title)), "Latest");
}

TEST_F(MainWindowPartsTest, TheOverlayShowsItsTextAndReturnSignsIn) {
    int signIns = 0;
    SignedOutOverlay overlay([&] { ++signIns; });
    auto window = show(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_append(GTK_BOX(gtk_window_get_child(window.get())), overlay.widget());

    overlay.show(OverlayText{"Chat", "Sign in to chat."}, window.get());
    EXPECT_TRUE(gtk_widget_get_visible(overlay.widget()));
    // Return activates a GTK window's default widget, so clicking that widget stands in for the
    // key.
    GtkWidget* byDefault = gtk_window_get_default_widget(window.get());
    ASSERT_TRUE(GTK_IS_BUTTON(byDefault));
    g_signal_emit_by_name(byDefault, "clicked");
    EXPECT_EQ(signIns, 1);
    GtkWidget* text = find(overlay.widget(), [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "overlay-text");
    });
    ASSERT_TRUE(text);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(text)), "Sign in to chat.");

    // Hiding must also give up the default widget, or the window would keep a hidden button as the
    // one Return activates.
    overlay.show(std::nullopt, window.get());
    EXPECT_FALSE(gtk_widget_get_visible(overlay.widget()));
    EXPECT_EQ(gtk_window_get_default_widget(window.get()), nullptr);
}

TEST_F(MainWindowPartsTest, TheFindBarSearchesThePageShown) {
    auto view = glib::sunk(WEBKIT_WEB_VIEW(webkit_web_view_new()));
    // The getter captures this by reference, so the bar can be opened while there is no page and
    // still search the one named later.
    WebKitWebView* shown = nullptr;
    FindBar bar([&] { return shown; });
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), bar.widget());
    gtk_widget_set_vexpand(GTK_WIDGET(view.get()), TRUE);
    gtk_box_append(GTK_BOX(column), GTK_WIDGET(view.get()));
    auto window = show(column);

    bool loaded = false;
    glib::Connections signals;
    signals.add<void(WebKitWebView*, WebKitLoadEvent)>(
        view.get(), "load-changed",
        [&](WebKitWebView*, WebKitLoadEvent e) { loaded = loaded || e == WEBKIT_LOAD_FINISHED; });
    webkit_web_view_load_html(view.get(), "<p>tide and Tide and tide</p>", "about:blank");
    ASSERT_TRUE(spinUntil([&] { return loaded; }));

    // Empty means no answer yet, which a count of 0 could not tell apart from no match.
    std::optional<guint> found;
    auto* controller = webkit_web_view_get_find_controller(view.get());
    signals.add<void(WebKitFindController*, guint)>(
        controller, "found-text", [&](WebKitFindController*, guint count) { found = count; });
    bar.open();
    EXPECT_TRUE(gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar.widget())));
    GtkWidget* entry = gtk_search_bar_get_child(GTK_SEARCH_BAR(bar.widget()));

    shown = view.get();
    gtk_editable_set_text(GTK_EDITABLE(entry), "tide");
    ASSERT_TRUE(spinUntil([&] { return found.has_value(); }));
    // Two of the three words are in lower case, so a search that minds case would give 2.
    EXPECT_EQ(*found, 3u) << "case aside";
    EXPECT_STREQ(webkit_find_controller_get_search_text(controller), "tide");
}

// The message dialog open among the top-level windows, if any.
GtkWidget* openDialog() {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        // get_item hands over a reference, which w drops; the pointer returned relies on GTK's own
        // hold on its top-level windows.
        glib::Object<GtkWindow> w(GTK_WINDOW(g_list_model_get_item(windows, i)));
        if (GTK_IS_MESSAGE_DIALOG(w.get()) && gtk_widget_get_visible(GTK_WIDGET(w.get())))
            return GTK_WIDGET(w.get());
    }
    return nullptr;
}

GtkWidget* shownDialog() {
    // A wait that runs out is not reported here: the null returned is caught by the caller's
    // ASSERT.
    spinUntil([] { return openDialog() != nullptr; });
    return openDialog();
}

TEST_F(MainWindowPartsTest, DialogsReplyOnceAnsweredAndCloseUnansweredWithTheirOwner) {
    std::vector<bool> replies;
    auto dialogs = std::make_unique<Dialogs>();
    dialogs->confirm(nullptr, Confirmation{"Leave?", "", "Leave", "Stay"},
                     [&](bool first) { replies.push_back(first); });
    GtkWidget* dialog = shownDialog();
    ASSERT_TRUE(dialog);
    // Response 1 stands for the first choice, so the reply gets true, and it has run by the time
    // this call returns.
    gtk_dialog_response(GTK_DIALOG(dialog), 1);
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_EQ(openDialog(), nullptr);

    bool closed = false;
    dialogs->alert(nullptr, "Saved.", [&] { closed = true; });
    dialog = shownDialog();
    ASSERT_TRUE(dialog);
    // An extra reference keeps the dialog object alive once its owner is gone, so its visibility
    // can still be read.
    glib::Object<GtkWidget> watched(GTK_WIDGET(g_object_ref(dialog)));
    dialogs.reset();
    EXPECT_FALSE(gtk_widget_get_visible(watched.get()));
    // Closing along with the owner is no answer, so the callback must not run.
    EXPECT_FALSE(closed);
}

} // namespace
} // namespace tolvane
