/*
 * Drives the real GTK main window on a display and checks both what it shows and what it reports.
 * Input goes in through application actions, widget activation and window closing, and comes out
 * in a recording delegate; output is read back from the widget tree, the saved settings, the
 * application's actions and the session bus. The fixture registers an application first, then
 * builds windows on it in a fixed order: delegate, menus, window. Whatever depends on layout or
 * mapping waits for a painted frame, while actions and closing are checked straight after the
 * call.
 */
#include "fakes/memory_defaults.hpp"
#include "gui_support.hpp"
#include "platform/linux/launcher_badge.hpp"
#include "platform/linux/main_window.hpp"
#include "platform/linux/web_pane.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::spinUntil;

// Keeps what the window reports, in order of arrival, so a test can compare whole lists and notice
// a repeated or stray call. The callbacks with empty bodies are not looked at by these tests.
struct RecordingDelegate : WindowUiDelegate {
    std::vector<Section> clicked;
    std::vector<int> menuTags;
    std::vector<UiCommand> commands;
    int quits = 0;
    int closes = 0;
    void sidebarClicked(Section s) override { clicked.push_back(s); }
    void menuSection(int tag) override { menuTags.push_back(tag); }
    void command(UiCommand c) override { commands.push_back(c); }
    void applicationBecameActive() override {}
    void reopened() override {}
    void addressOpened(std::string) override {}
    void quitRequested() override { ++quits; }
    void windowClosed() override { ++closes; }
};

// Texts of the labels under `widget`, in tree order, for widgets with `cssClass`.
void collect(GtkWidget* widget, const char* cssClass, std::vector<std::string>& out) {
    // An empty class means every label below the widget; otherwise only widgets of that class
    // count, each giving exactly one entry.
    if (*cssClass && gtk_widget_has_css_class(widget, cssClass)) {
        if (GTK_IS_LABEL(widget)) {
            out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        } else {
            // A match that is not a label, such as a button, is searched again with the empty
            // class, and the last label found under its first child is taken as its text. One
            // without a label still gives an empty entry, so the number of entries equals the
            // number of matches.
            std::vector<std::string> inner;
            collect(gtk_widget_get_first_child(widget), "", inner);
            out.push_back(inner.empty() ? "" : inner.back());
        }
        // Nothing below a match is searched further, so a nested widget of the same class adds no
        // second entry.
        return;
    }
    if (GTK_IS_LABEL(widget) && !*cssClass)
        out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    // Children are visited in tree order, which lets the tests check the order of the sections as
    // well as their names.
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        collect(c, cssClass, out);
}

bool hasVisibleMenuBar(GtkWidget* widget) {
    // Mapped is a stronger test than the widget's own visible flag: it also needs the parents and
    // the window to be on screen.
    if (GTK_IS_POPOVER_MENU_BAR(widget))
        return gtk_widget_get_mapped(widget);
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (hasVisibleMenuBar(c))
            return true;
    return false;
}

// Holds the application, settings and delegate for one test. The windows are locals of the test
// bodies, so they are gone before these members are destroyed.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() {
        testing::startGtk();
        // Each test's application needs a name of its own on the bus.
        static int made = 0;
        const std::string id = "org.tolvane.mac.WindowTest" + std::to_string(++made);
        app.reset(gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
        // Registering runs the application's startup without entering its main loop. GTK wants
        // that done before windows are added, and the tests turn the loop themselves.
        EXPECT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, nullptr));
    }
    std::unique_ptr<MainWindow> make() {
        // Windows made in the same test share the settings and the delegate, so a second one finds
        // the size the first one saved and reports into the same lists.
        auto w = std::make_unique<MainWindow>(app.get(), session, defaults, nullptr);
        w->setDelegate(delegate);
        w->buildMenu({true, false, "Sign In…", "tolvane.example"});
        w->buildWindow({"TolvaneTest/1", ""});
        return w;
    }
    // Waits until the window has been laid out and painted once.
    static bool painted(GtkWindow* window) {
        gtk_window_present(window);
        // The frame clock asked for below exists only once the window is realized, so mapping has
        // to come first.
        if (!spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }))
            return false;
        bool done = false;
        // The handler writes to a local flag. The connection is declared after that flag and so
        // ends before it, on a timeout as well.
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
        glib::Connection after(
            clock, glib::connect<void(GdkFrameClock*)>(clock, "after-paint",
                                                       [&](GdkFrameClock*) { done = true; }));
        // A window that is already up and idle may have no frame due, so one is asked for;
        // otherwise the wait could run to its limit.
        gtk_widget_queue_draw(GTK_WIDGET(window));
        return spinUntil([&] { return done; });
    }

    glib::Object<GtkApplication> app;
    WebSession session{std::nullopt, {}};
    testing::MemoryDefaults defaults;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(MainWindowTest, ShowsTheElevenSectionsInTheirGroupsAndSavesAScreenshot) {
    auto w = make();
    // The two leading spaces are part of each label, which is why the expected texts below carry
    // them. Only the activity section gets a count, giving "  Activity  (99+)".
    for (Section s : sections::allCases)
        w->setSidebarButton(
            s, {s == Section::account,
                "  " + std::string(sections::title(s)) + (s == Section::activity ? "  (99+)" : ""),
                std::string(sections::title(s))});
    w->setAccountLine("Not signed in");
    w->setSignButtonTitle("Sign in");
    w->setTitle("Account");
    w->setOverlay(OverlayText{std::string(sections::signedOutTitle(Section::account)),
                              std::string(sections::signedOutText(Section::account))});
    w->showPane(std::nullopt);
    ASSERT_TRUE(painted(w->window()));

    std::vector<std::string> buttons, headings;
    collect(GTK_WIDGET(w->window()), "section", buttons);
    collect(GTK_WIDGET(w->window()), "heading", headings);
    EXPECT_EQ(buttons,
              (std::vector<std::string>{"  Home", "  Latest", "  Groups", "  Courses", "  Chat",
                                        "  Events", "  Activity  (99+)", "  Search",
                                        "  Saved courses", "  Saved topics", "  Account"}));
    EXPECT_EQ(headings, (std::vector<std::string>{"ON THIS COMPUTER", "YOU"}));
    EXPECT_TRUE(hasVisibleMenuBar(GTK_WIDGET(w->window())));

    int width = 0, height = 0;
    // No size has been saved in this test, so these are the built-in defaults.
    gtk_window_get_default_size(w->window(), &width, &height);
    EXPECT_EQ(width, 1240);
    EXPECT_EQ(height, 820);

    // The whole window as the member sees it, kept beside the test results.
    const int shotWidth = gtk_widget_get_width(GTK_WIDGET(w->window()));
    const int shotHeight = gtk_widget_get_height(GTK_WIDGET(w->window()));
    // The picture is drawn from the live widget tree at its laid-out size, so it depends on the
    // painted wait above; before layout, width and height would be 0.
    glib::Object<GdkPaintable> paintable(gtk_widget_paintable_new(GTK_WIDGET(w->window())));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, shotWidth, shotHeight);
    // This call uses up the snapshot, so it is not freed separately. The node is null when nothing
    // was drawn.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_TRUE(node);
    // The window's own renderer is used, which exists only while the window is realized. The
    // texture keeps its own pixels, so the node can be released before the file is saved.
    glib::Object<GdkTexture> texture(gsk_renderer_render_texture(
        gtk_native_get_renderer(GTK_NATIVE(w->window())), node, nullptr));
    gsk_render_node_unref(node);
    std::filesystem::create_directories(ARTIFACT_DIR);
    const std::string shot = std::string(ARTIFACT_DIR) + "/window.png";
    ASSERT_TRUE(gdk_texture_save_to_png(texture.get(), shot.c_str()));
    std::cout << "Window screenshot: " << shot << std::endl;
    // Puts the path into the test report too, beside the line printed above.
    RecordProperty("screenshot", shot);
}

// The window is shown before the web engine exists, then filled in place:
// one window, its sidebar drawn from the first frame, the pages added later.
// Every name under `path` in the registered resources, folders walked.
void resourceNames(const std::string& path, std::vector<std::string>& out) {
    // The array is null for a path that does not exist, which the loop accepts and adds nothing.
    // Each level of the walk frees its own array on return.
    g_auto(GStrv) children =
        g_resources_enumerate_children(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    for (char** c = children; c && *c; ++c) {
        const std::string name = path + *c;
        // Folders are listed with a closing slash, so the joined name can serve as the next path
        // unchanged.
        if (name.back() == '/')
            resourceNames(name, out);
        else
            out.push_back(name);
    }
}

// The window's own pictures are PNGs drawn at build time: an SVG among them
// would load librsvg into the app for the first frame (6 MB, 13 ms).
TEST_F(MainWindowTest, ItsOwnPicturesNeedNoSvgRenderer) {
    auto w = make();
    std::vector<std::string> names;
    resourceNames("/org/tolvane/mac/", names);
    // Without this check, a wrong path would leave the loop below with nothing to test and let it
    // pass.
    EXPECT_FALSE(names.empty());
    for (const auto& name : names)
        EXPECT_FALSE(name.ends_with(".svg")) << name;

    glib::Object<GdkTexture> crest(gdk_texture_new_from_resource("/org/tolvane/mac/crest.png"));
    ASSERT_TRUE(crest);
    EXPECT_EQ(gdk_texture_get_width(crest.get()), 128);

    // The globe is a symbolic icon GTK recolours with the theme, at both
    // scales.
    for (int scale : {1, 2}) {
        // For a name it does not know, the theme answers with a fallback icon, so a result alone
        // proves little. The symbolic flag and the file ending below show that the right picture
        // was found.
        glib::Object<GtkIconPaintable> globe(gtk_icon_theme_lookup_icon(
            gtk_icon_theme_get_for_display(gdk_display_get_default()), "tolvane-globe-symbolic",
            nullptr, 16, scale, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0)));
        ASSERT_TRUE(globe);
        EXPECT_TRUE(gtk_icon_paintable_is_symbolic(globe.get())) << scale;
        glib::Object<GFile> file(gtk_icon_paintable_get_file(globe.get()));
        ASSERT_TRUE(file) << scale;
        glib::Owned<char> uri(g_file_get_uri(file.get()));
        EXPECT_TRUE(std::string(uri.get()).ends_with(".symbolic.png")) << uri.get();
    }
}

// Follows the two-step start: a window made without a web session shows its frame, and the
// session, menus and pages are added later. Comparing the window pointer and the application's
// window count shows that the second step fills the first window and makes no other.
TEST_F(MainWindowTest, IsShownWithItsSidebarBeforeTheEngineAndFilledInPlace) {
    MainWindow w(app.get(), defaults, nullptr);
    w.setDelegate(delegate);
    w.showFrame();
    GtkWindow* shown = w.window();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(painted(shown));
    std::vector<std::string> buttons;
    collect(GTK_WIDGET(shown), "section", buttons);
    EXPECT_EQ(buttons.size(), sections::allCases.size()) << "the sidebar is in the first frame";

    w.attach(session);
    w.buildMenu({true, false, "Sign In…", "tolvane.example"});
    w.buildWindow({"TolvaneTest/1", ""});
    EXPECT_EQ(w.window(), shown);
    EXPECT_EQ(g_list_length(gtk_application_get_windows(app.get())), 1u);
    ASSERT_TRUE(painted(shown));
    EXPECT_TRUE(hasVisibleMenuBar(GTK_WIDGET(shown))) << "the menus came after the window";
    // collect appends to the list, so the earlier entries must go before counting again.
    buttons.clear();
    collect(GTK_WIDGET(shown), "section", buttons);
    EXPECT_EQ(buttons.size(), sections::allCases.size()) << "one sidebar, not two";
    w.showPane(Pane::forum);
    ASSERT_TRUE(painted(shown));
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(w.pane(Pane::forum).native())));
    // Closing reports to the delegate within this call, so the count is checked without turning
    // the loop.
    gtk_window_close(shown);
    EXPECT_EQ(delegate->closes, 1) << "the early window reports its close like the built one";
}

TEST_F(MainWindowTest, KeysAndClicksReachTheControllerAndEditKeysStayWithThePage) {
    auto w = make();
    // The array and its strings belong to the caller, so they are copied out and then freed.
    auto accels = [&](const char* action) {
        std::vector<std::string> out;
        char** keys = gtk_application_get_accels_for_action(app.get(), action);
        for (char** k = keys; *k; ++k)
            out.emplace_back(*k);
        g_strfreev(keys);
        return out;
    };
    // Tags count from 0 and keys from 1, so tag 8 is Control+9. The last two of the eleven
    // sections, tags 9 and 10, have no digit left and get no key.
    EXPECT_EQ(accels("app.section(0)"), std::vector<std::string>{"<Control>1"});
    EXPECT_EQ(accels("app.section(8)"), std::vector<std::string>{"<Control>9"});
    EXPECT_TRUE(accels("app.section(9)").empty());
    EXPECT_TRUE(accels("app.section(10)").empty());
    // An accelerator on the application could take these keys before the page sees them. The list
    // of actions for a key ends in null, so a null first entry means nothing is bound.
    for (const char* key : {"<Control>c", "<Control>v", "<Control>x", "<Control>a", "<Control>z"}) {
        char** actions = gtk_application_get_actions_for_accel(app.get(), key);
        EXPECT_EQ(actions[0], nullptr) << key;
        g_strfreev(actions);
    }

    // Activation runs the handler within the call. The number arrives as a menu tag, quit has its
    // own callback, and reload is recorded as a command that is compared further down.
    g_action_group_activate_action(G_ACTION_GROUP(app.get()), "section", g_variant_new_int32(7));
    g_action_group_activate_action(G_ACTION_GROUP(app.get()), "reload", nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(app.get()), "quit", nullptr);
    EXPECT_EQ(delegate->menuTags, std::vector<int>{7});
    EXPECT_EQ(delegate->quits, 1);

    // Return on the signed-out overlay signs in.
    w->setOverlay(OverlayText{"T", "x"});
    ASSERT_TRUE(painted(w->window()));
    GtkWidget* byDefault = gtk_window_get_default_widget(w->window());
    ASSERT_TRUE(GTK_IS_BUTTON(byDefault));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(byDefault)), "Sign in");
    gtk_widget_activate(byDefault); // clicks once its press animation has run
    // Waits for two commands because reload from above is already in the list. The answer is not
    // needed: after a timeout, the comparison below fails and shows what did arrive.
    spinUntil([&] { return delegate->commands.size() == 2; });
    EXPECT_EQ(delegate->commands,
              (std::vector<UiCommand>{UiCommand::reload, UiCommand::startSignIn}));

    // The check marks follow what the controller says, each on its own item.
    w->setMenuCheck(MenuToggle::saveTopics, true);
    w->setMenuCheck(MenuToggle::startAtLogin, true);
    w->setMenuCheck(MenuToggle::notifications, false);
    // One mark is off while the other two are on, so a value set on the wrong item would show.
    for (const auto& [name, checked] :
         {std::pair{"save-topics", true}, std::pair{"start-at-login", true},
          std::pair{"notifications", false}}) {
        GVariant* state = g_action_group_get_action_state(G_ACTION_GROUP(app.get()), name);
        ASSERT_NE(state, nullptr) << name;
        EXPECT_EQ(g_variant_get_boolean(state) != FALSE, checked) << name;
        g_variant_unref(state);
    }
    // Choosing a checked item reaches the controller as a command, just like a plain one.
    g_action_group_activate_action(G_ACTION_GROUP(app.get()), "start-at-login", nullptr);
    EXPECT_EQ(delegate->commands.back(), UiCommand::toggleStartAtLogin);
}

TEST_F(MainWindowTest, ClosingHidesTheWindowAndItsSizeComesBackNextTime) {
    defaults.set("window.main", Json{{"width", 1000}, {"height", 700}, {"maximized", false}});
    auto w = make();
    // gtk_window_close does nothing on a window that is not realized, so the window must be up
    // before it is closed.
    ASSERT_TRUE(painted(w->window()));
    // The size differs from the saved 1000 by 700, so finding 1100 by 760 afterwards shows that
    // closing wrote the current size and did not keep the loaded one.
    gtk_window_set_default_size(w->window(), 1100, 760);
    gtk_window_close(w->window());
    EXPECT_FALSE(w->windowVisible());
    EXPECT_EQ(delegate->closes, 1) << "the controller hears of each close";
    EXPECT_EQ(defaults.value("window.main"),
              (Json{{"width", 1100}, {"height", 760}, {"maximized", false}}));

    // The width is far too small, the height is not a number and the maximized flag is absent. The
    // window must open at its built-in 1240 by 820 in spite of this.
    defaults.set("window.main", Json{{"width", 10}, {"height", "tall"}});
    auto second = make();
    int width = 0, height = 0;
    gtk_window_get_default_size(second->window(), &width, &height);
    EXPECT_EQ(width, 1240);
    EXPECT_EQ(height, 820);
}

// The application outlives its windows: a window's actions capture it, so
// they go with it, and the next window on the same application installs its own.
TEST_F(MainWindowTest, ItsActionsGoWithItAndTheNextWindowOnTheAppWorks) {
    auto* map = G_ACTION_MAP(app.get());
    {
        // The window lives only in this scope; the lookup shows that the action was there, so its
        // absence afterwards means it was removed.
        auto w = make();
        ASSERT_NE(g_action_map_lookup_action(map, "reload"), nullptr);
    }
    for (const char* name : {"reload", "section", "notifications", "about", "quit"})
        EXPECT_EQ(g_action_map_lookup_action(map, name), nullptr) << name;

    auto second = make();
    // Each list must hold exactly one entry. Both windows report to the same delegate, so a
    // handler left over from the first would show up here.
    g_action_group_activate_action(G_ACTION_GROUP(app.get()), "reload", nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(app.get()), "section", g_variant_new_int32(3));
    EXPECT_EQ(delegate->commands, std::vector<UiCommand>{UiCommand::reload});
    EXPECT_EQ(delegate->menuTags, std::vector<int>{3});
    second->setMenuCheck(MenuToggle::notifications, false);
    glib::Variant state(
        g_action_group_get_action_state(G_ACTION_GROUP(app.get()), "notifications"));
    EXPECT_FALSE(g_variant_get_boolean(state.get()));
}

// A page element in full screen fills the screen: no sidebar, toolbar or menu bar.
TEST_F(MainWindowTest, FullScreenLeavesOnlyThePage) {
    auto w = make();
    ASSERT_TRUE(painted(w->window()));
    auto* bar = GTK_APPLICATION_WINDOW(w->window());
    ASSERT_TRUE(gtk_application_window_get_show_menubar(bar));
    // The cast to a reference throws if the view is of another type, which ends the test at this
    // line.
    auto& pane = dynamic_cast<WebPane&>(w->webView(Pane::forum));
    // The notice is given directly, with no page loaded. Only the menu bar is checked, once hidden
    // and once back again.
    pane.onFullScreen(true);
    EXPECT_FALSE(gtk_application_window_get_show_menubar(bar));
    pane.onFullScreen(false);
    EXPECT_TRUE(gtk_application_window_get_show_menubar(bar));
}

// The docks draw large counts in their own way; the count itself goes out.
TEST_F(MainWindowTest, TheLauncherGetsTheUnreadCountItself) {
    std::vector<gint64> counts;
    glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Any sender and any object path are accepted. The subscription comes before the badge exists,
    // so no early update is missed.
    const guint id = g_dbus_connection_signal_subscribe(
        bus.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
            GVariant* properties = nullptr;
            // The first string is skipped. The properties come with a reference of their own,
            // which is why they are released below.
            g_variant_get(parameters, "(&s@a{sv})", nullptr, &properties);
            gint64 count = -1;
            // The count must be a 64-bit integer. If it is absent or of another type, -1 stays and
            // appears in the failed comparison.
            g_variant_lookup(properties, "count", "x", &count);
            static_cast<std::vector<gint64>*>(data)->push_back(count);
            g_variant_unref(properties);
        },
        &counts, nullptr);
    LauncherBadge badge(bus.get(), "org.tolvane.mac.desktop");
    // Neither menus nor window are built here: the count has to reach the bus without them.
    MainWindow window(app.get(), session, defaults, &badge);
    window.setLauncherBadge(150);
    // The signal goes out to the bus and comes back through the main loop, so it cannot be checked
    // straight after the call. The value 150 lies above 99, so a count capped like the sidebar's
    // "99+" would be noticed.
    EXPECT_TRUE(spinUntil([&] { return !counts.empty(); }));
    EXPECT_EQ(counts, std::vector<gint64>{150});
    // The callback holds a pointer to the local list, so the subscription is ended before the list
    // goes.
    g_dbus_connection_signal_unsubscribe(bus.get(), id);
}

} // namespace
} // namespace tolvane
