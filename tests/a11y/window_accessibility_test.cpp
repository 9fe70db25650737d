/*
 * Checks what the sidebar, toolbar and signed-out overlay tell assistive technology, how their
 * text scales, and how the keyboard moves through the main window. Helpers search the live widget
 * tree by CSS class or type and return assertion results that carry the actual value. The first
 * fixture selects GTK's accessibility test backend before any widget exists; the keyboard fixture
 * builds on it and adds an application and a filled window. Tests on geometry or pixels must wait
 * for a painted frame first, since sizes and drawing are settled only then.
 */
#include "core/palette.hpp"
#include "core/sidebar_groups.hpp"
#include "fakes/memory_defaults.hpp"
#include "platform/gui_support.hpp"
#include "platform/linux/app_style.hpp"
#include "platform/linux/main_window.hpp"
#include "platform/linux/sidebar.hpp"
#include "platform/linux/signed_out_overlay.hpp"
#include "platform/linux/toolbar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::spinUntil;

// GTK reports accessible properties through its test backend, which needs no
// accessibility bus. GTK reads the choice once, at its first widget, so it is
// made before GTK starts. With no backend ("none", as the other GUI tests run)
// every gtk_test_accessible_check_* call answers "matches": the checks below
// first ask whether the property is there at all.
void startAccessibleGtk() {
    g_setenv("GTK_A11Y", "test", TRUE);
    testing::startGtk();
}

::testing::AssertionResult compared(char* other, const char* what) {
    // GTK's check returns null for a match and otherwise a newly allocated string with the actual
    // value. The owner frees it on return, after the message has copied the text.
    glib::Owned<char> held(other);
    if (held)
        return ::testing::AssertionFailure() << what << " is \"" << held.get() << "\"";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult hasProperty(GtkWidget* w, GtkAccessibleProperty property,
                                       const std::string& expected) {
    if (!gtk_test_accessible_has_property(GTK_ACCESSIBLE(w), property))
        return ::testing::AssertionFailure() << "the property is not set";
    return compared(
        gtk_test_accessible_check_property(GTK_ACCESSIBLE(w), property, expected.c_str()),
        "the property");
}

::testing::AssertionResult hasLabel(GtkWidget* w, const std::string& expected) {
    return hasProperty(w, GTK_ACCESSIBLE_PROPERTY_LABEL, expected);
}

::testing::AssertionResult isSelected(GtkWidget* w, bool expected) {
    if (!gtk_test_accessible_has_state(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_STATE_SELECTED))
        return ::testing::AssertionFailure() << "the selected state is not set";
    return compared(gtk_test_accessible_check_state(
                        GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_STATE_SELECTED, expected ? TRUE : FALSE),
                    "selected");
}

// `relation` of `w` names exactly `target`.
::testing::AssertionResult relatesTo(GtkWidget* w, GtkAccessibleRelation relation,
                                     GtkWidget* target) {
    if (!gtk_test_accessible_has_relation(GTK_ACCESSIBLE(w), relation))
        return ::testing::AssertionFailure() << "the relation is not set";
    // The expected value is a null-terminated list of widgets, hence the trailing nullptr. A
    // relation that named a second widget as well would not match.
    return compared(
        gtk_test_accessible_check_relation(GTK_ACCESSIBLE(w), relation, target, nullptr),
        "the relation");
}

::testing::AssertionResult hasRole(GtkWidget* w, GtkAccessibleRole role) {
    const auto actual = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(w));
    if (actual == role)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the role is " << int(actual) << ", not " << int(role);
}

// The widgets under `root`, in tree order, that `match` accepts.
std::vector<GtkWidget*> all(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    std::vector<GtkWidget*> found;
    // Depth first, parent before children, starting with `root` itself, so the results follow the
    // order of the widget tree. It is a std::function because the lambda has to call itself by
    // name.
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
        if (match(w))
            found.push_back(w);
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
            walk(c);
    };
    walk(root);
    return found;
}

std::vector<GtkWidget*> withClass(GtkWidget* root, const char* cssClass) {
    return all(root, [&](GtkWidget* w) { return gtk_widget_has_css_class(w, cssClass); });
}

// Waits until `window` has been laid out and painted once more.
bool painted(GtkWindow* window) {
    // Mapping comes first because a widget has a frame clock only once it is realized. Without
    // that wait the clock fetched below could be null.
    gtk_window_present(window);
    if (!spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }))
        return false;
    bool done = false;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    glib::Connection after(clock, glib::connect<void(GdkFrameClock*)>(
                                      clock, "after-paint", [&](GdkFrameClock*) { done = true; }));
    // An idle window may not paint again by itself, so a redraw is requested after the handler is
    // connected. In the other order a frame could go by unnoticed.
    gtk_widget_queue_draw(GTK_WIDGET(window));
    return spinUntil([&] { return done; });
}

// Flattens the groups into the order in which the rows are expected from top to bottom. Tests pair
// this list with the row widgets by index.
std::vector<Section> sidebarOrder() {
    std::vector<Section> order;
    for (const auto& group : sidebarGroups())
        order.insert(order.end(), group.sections.begin(), group.sections.end());
    return order;
}

class WindowAccessibilityTest : public ::testing::Test {
protected:
    // The base constructor runs before that of a derived fixture, so the backend is chosen before
    // a derived class creates its GTK application or a test its first widget.
    WindowAccessibilityTest() { startAccessibleGtk(); }
};

TEST_F(WindowAccessibilityTest, SidebarRowsSayTheirSectionCountAndSelection) {
    Sidebar sidebar({}, {});
    const auto rows = withClass(sidebar.widget(), "section");
    const auto order = sidebarOrder();
    // This has to stop the test, not just record a failure: the loop and the `row` lookup below
    // use an index from one list in the other.
    ASSERT_EQ(rows.size(), order.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string title(sections::title(order[i]));
        EXPECT_TRUE(hasRole(rows[i], GTK_ACCESSIBLE_ROLE_BUTTON)) << title;
        EXPECT_TRUE(hasLabel(rows[i], title)) << title;
        // The state must be present and false. A row that never sets it fails too, since
        // isSelected treats an absent state as a failure.
        EXPECT_TRUE(isSelected(rows[i], false)) << title;
    }
    // Finds the widget through the section's place in `order`. The section must be in that list,
    // otherwise the index would equal rows.size() and point past the end.
    auto row = [&](Section s) {
        return rows[std::size_t(std::find(order.begin(), order.end(), s) - order.begin())];
    };

    // The looks the controller sends, in turn; each row says what it was last told.
    const std::string activity(sections::title(Section::activity));
    const std::string home(sections::title(Section::home));
    // The second string of a look, padded and with "(3)", differs from the spoken one, so a row
    // that exposed it as its label would fail. The last two steps drop the count again while the
    // row stays selected, which shows that an old ", 3 new" does not linger.
    const struct {
        Section section;
        SidebarButtonLook look;
    } steps[] = {
        {Section::home, {true, "  " + home, home}},
        {Section::activity, {false, "  " + activity + "  (3)", activity + ", 3 new"}},
        {Section::home, {false, "  " + home, home}},
        {Section::activity, {true, "  " + activity + "  (3)", activity + ", 3 new"}},
        {Section::activity, {true, "  " + activity, activity}},
    };
    for (const auto& step : steps) {
        sidebar.setLook(step.section, step.look);
        EXPECT_TRUE(hasLabel(row(step.section), step.look.spokenTitle)) << step.look.spokenTitle;
        EXPECT_TRUE(isSelected(row(step.section), step.look.selected)) << step.look.spokenTitle;
    }
    // Home was last told "not selected" in the third step, and the later steps address only
    // activity. This checks that selecting one row leaves the other's state alone.
    EXPECT_TRUE(isSelected(row(Section::home), false));
}

TEST_F(WindowAccessibilityTest, SidebarHeadingsNameTheirGroupsAndTheCrestIsDescribed) {
    Sidebar sidebar({}, {});
    const auto headings = withClass(sidebar.widget(), "heading");
    // Groups without a heading are left out, so the index into `expected` counts headed groups
    // only and lines up with the heading widgets.
    std::vector<std::string> expected;
    for (const auto& group : sidebarGroups())
        if (group.heading)
            expected.emplace_back(*group.heading);
    ASSERT_EQ(headings.size(), expected.size());
    for (std::size_t i = 0; i < headings.size(); ++i) {
        GtkWidget* h = headings[i];
        EXPECT_TRUE(hasRole(h, GTK_ACCESSIBLE_ROLE_HEADING)) << expected[i];
        // Read as written, though shown in capitals.
        EXPECT_TRUE(hasLabel(h, expected[i])) << expected[i];
        // Its rows are in a group that the heading names.
        GtkWidget* group = gtk_widget_get_parent(h);
        EXPECT_TRUE(relatesTo(group, GTK_ACCESSIBLE_RELATION_LABELLED_BY, h)) << expected[i];
        EXPECT_TRUE(hasRole(group, GTK_ACCESSIBLE_ROLE_GROUP)) << expected[i];
        EXPECT_FALSE(withClass(group, "section").empty()) << expected[i];
    }
    // Every row of a headed group sits in that group.
    for (const auto& group : sidebarGroups()) {
        if (!group.heading)
            continue;
        // Looks the heading up by its accessible label instead of by index, because this loop also
        // passes over groups that have none.
        auto h = std::find_if(headings.begin(), headings.end(), [&](GtkWidget* w) {
            return hasLabel(w, std::string(*group.heading));
        });
        ASSERT_NE(h, headings.end());
        const auto rows = withClass(gtk_widget_get_parent(*h), "section");
        // The exact count catches a row placed in the wrong group as well as a missing one, and it
        // keeps the indexes into group.sections within range.
        ASSERT_EQ(rows.size(), group.sections.size()) << *group.heading;
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_TRUE(hasLabel(rows[i], std::string(sections::title(group.sections[i]))));
    }

    const auto pictures = all(sidebar.widget(), [](GtkWidget* w) { return GTK_IS_PICTURE(w); });
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(hasRole(pictures[0], GTK_ACCESSIBLE_ROLE_IMG));
    EXPECT_TRUE(hasProperty(pictures[0], GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Tolvane crest"));
}

TEST_F(WindowAccessibilityTest, ToolbarButtonsAreLabelledAndTheRowIsAToolbar) {
    Toolbar toolbar({});
    const auto buttons = all(toolbar.widget(), [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
    std::vector<std::string> tips;
    for (GtkWidget* b : buttons) {
        const char* tip = gtk_widget_get_tooltip_text(b);
        // The tooltip is the expected label below, so it must not be null or empty. An empty one
        // would let an unlabelled picture button go unnoticed.
        ASSERT_TRUE(tip && *tip);
        tips.emplace_back(tip);
        EXPECT_TRUE(hasRole(b, GTK_ACCESSIBLE_ROLE_BUTTON)) << tip;
        // An image alone says nothing: the label is what is read.
        EXPECT_TRUE(hasLabel(b, tip)) << tip;
        EXPECT_TRUE(hasRole(gtk_widget_get_parent(b), GTK_ACCESSIBLE_ROLE_TOOLBAR)) << tip;
    }
    // Comparing the whole list fixes the number of buttons and their order, which the checks on
    // single buttons cannot do. It also fails when no button was found and the loop never ran.
    EXPECT_EQ(tips, (std::vector<std::string>{"Back", "Forward", "Reload",
                                              "Open this page in your browser"}));
}

TEST_F(WindowAccessibilityTest, TheOverlayIsNamedByItsTitleAndItsButtonCarriesTheText) {
    SignedOutOverlay overlay({});
    glib::Window window(GTK_WINDOW(gtk_window_new()));
    gtk_window_set_child(window.get(), overlay.widget());
    // at(0) throws when nothing matches, which GoogleTest reports as a failure of this test;
    // indexing with [] would read past the end of an empty vector.
    GtkWidget* title = withClass(overlay.widget(), "overlay-title").at(0);
    GtkWidget* text = withClass(overlay.widget(), "overlay-text").at(0);
    GtkWidget* button = all(overlay.widget(), [](GtkWidget* w) { return GTK_IS_BUTTON(w); }).at(0);

    // The same overlay is shown twice, so the second pass checks that its labels follow the new
    // text and that the relations still hold after an update.
    for (const auto& section : {Section::chat, Section::account}) {
        const OverlayText shown{std::string(sections::signedOutTitle(section)),
                                std::string(sections::signedOutText(section))};
        overlay.show(shown, window.get());
        EXPECT_TRUE(hasRole(title, GTK_ACCESSIBLE_ROLE_HEADING));
        EXPECT_TRUE(hasLabel(title, shown.title));
        EXPECT_TRUE(hasLabel(text, shown.text));
        EXPECT_TRUE(hasLabel(button, gtk_button_get_label(GTK_BUTTON(button))));
        EXPECT_TRUE(relatesTo(button, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, text));
        EXPECT_TRUE(relatesTo(overlay.widget(), GTK_ACCESSIBLE_RELATION_LABELLED_BY, title));
        EXPECT_TRUE(relatesTo(overlay.widget(), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, text));
    }
}

// Text grows with the desktop's text scaling (its resolution) and its text size.
TEST_F(WindowAccessibilityTest, TextFollowsTheDesktopsScalingAndSize) {
    installAppStyle(gdk_display_get_default());
    Sidebar sidebar({}, {});
    Toolbar toolbar({});
    SignedOutOverlay overlay({});
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), toolbar.widget());
    gtk_box_append(GTK_BOX(column), overlay.widget());
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_append(GTK_BOX(root), sidebar.widget());
    gtk_box_append(GTK_BOX(root), column);
    glib::Window window(GTK_WINDOW(gtk_window_new()));
    gtk_window_set_child(window.get(), root);
    overlay.show(OverlayText{"Chat", "Sign in to chat."}, window.get());
    sidebar.setAccountLine("Not signed in");
    toolbar.setStatus("Loading");

    // One label of each kind of text the style sheet sizes.
    std::vector<std::pair<std::string, GtkWidget*>> labels;
    for (const char* cssClass : {"app-name", "heading", "account-line", "page-title", "status",
                                 "overlay-title", "overlay-text"})
        labels.emplace_back(cssClass, withClass(root, cssClass).at(0));
    // The "section" class sits on the row, not on the label inside it, so the first label under
    // the first row is the one measured.
    labels.emplace_back("section", all(withClass(root, "section").at(0), [](GtkWidget* w) {
                                       return GTK_IS_LABEL(w);
                                   }).at(0));
    // Measures the laid-out text, not the widget, so that padding or a minimum height cannot hide
    // text that failed to grow. Pango reports both dimensions, but only the height is compared.
    auto heights = [&] {
        std::vector<int> out;
        for (const auto& [name, label] : labels) {
            int width = 0, height = 0;
            pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &width, &height);
            out.push_back(height);
        }
        return out;
    };

    GtkSettings* settings = gtk_settings_get_default();
    int dpi = 0;
    char* font = nullptr;
    // g_object_get hands back a new copy of the font string, which the owner below frees. Both
    // values are kept to compute the changes and to restore the settings after each one.
    g_object_get(settings, "gtk-xft-dpi", &dpi, "gtk-font-name", &font, nullptr);
    glib::Owned<char> usualFont(font);
    ASSERT_TRUE(painted(window.get()));
    const auto usual = heights();

    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"text scaling doubled",
         [&] { g_object_set(settings, "gtk-xft-dpi", 2 * (dpi > 0 ? dpi : 96 * 1024), nullptr); }},
        {"text size doubled",
         [&] {
             // Only the size is doubled, while family and style stay: "Sans 11" becomes "Sans 22".
             // The description is freed as soon as its text form exists, since the setting takes a
             // string.
             PangoFontDescription* d = pango_font_description_from_string(usualFont.get());
             pango_font_description_set_size(d, 2 * pango_font_description_get_size(d));
             glib::Owned<char> twice(pango_font_description_to_string(d));
             pango_font_description_free(d);
             g_object_set(settings, "gtk-font-name", twice.get(), nullptr);
         }},
    };
    for (const auto& c : changes) {
        c.apply();
        ASSERT_TRUE(painted(window.get())) << c.change;
        const auto grown = heights();
        // Half as much again is the bar, not exactly double, because font metrics are rounded: a
        // height of 20 must exceed 30 where about 40 is expected. Text with a fixed pixel size
        // stays at 20 and fails.
        for (std::size_t i = 0; i < labels.size(); ++i)
            EXPECT_GT(grown[i], usual[i] * 3 / 2) << labels[i].first << ", " << c.change;
        // Both settings go back after each change, followed by a new frame, so the second change
        // is measured against the usual size and not on top of the first.
        g_object_set(settings, "gtk-xft-dpi", dpi, "gtk-font-name", usualFont.get(), nullptr);
        ASSERT_TRUE(painted(window.get()));
    }
}

// The colour at (x, y) of `widget`, as its window draws it, 0xAARRGGBB.
std::uint32_t pixelOf(GtkWidget* widget, int x, int y) {
    GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(widget));
    graphene_rect_t bounds;
    // The failure value 0 has zero alpha, so it can never equal a colour from argb, whose alpha is
    // always 0xff.
    if (!gtk_widget_compute_bounds(widget, window, &bounds))
        return 0;
    const int width = gtk_widget_get_width(window), height = gtk_widget_get_height(window);
    // Draws the whole window at its own size, so that one layout unit is one pixel and the
    // widget's bounds within the window can serve as pixel coordinates.
    glib::Object<GdkPaintable> paintable(gtk_widget_paintable_new(window));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return 0;
    glib::Object<GdkTexture> texture(
        gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, nullptr));
    gsk_render_node_unref(node);
    const int tw = gdk_texture_get_width(texture.get()), th = gdk_texture_get_height(texture.get());
    std::vector<std::uint32_t> pixels(std::size_t(tw) * std::size_t(th));
    // The download writes 32-bit pixels in the machine's byte order, so each can be read as one
    // number on any platform. The last argument is the row stride in bytes, four per pixel.
    gdk_texture_download(texture.get(), reinterpret_cast<guchar*>(pixels.data()),
                         std::size_t(tw) * 4);
    const int px = int(bounds.origin.x) + x, py = int(bounds.origin.y) + y;
    // Rows are stored one after another without gaps: in a texture 800 wide, the pixel at (20, 3)
    // has index 3 * 800 + 20 = 2420.
    return pixels[std::size_t(py) * std::size_t(tw) + std::size_t(px)];
}

// Channels must lie between 0 and 1, as a larger value would spill into its neighbour. Red 1,
// green 0 and blue 0.5 give 0xFFFF0080, since 127.5 rounds to 128.
std::uint32_t argb(Colour c) {
    auto byte = [](double v) { return std::uint32_t(std::lround(v * 255)); };
    return 0xff000000u | byte(c.red) << 16 | byte(c.green) << 8 | byte(c.blue);
}

class MainWindowKeyboardTest : public WindowAccessibilityTest {
protected:
    MainWindowKeyboardTest() {
        // The counter lives as long as the process, so each fixture object gets an application id
        // of its own. NON_UNIQUE also keeps the application from handing over to a running
        // instance with the same id.
        static int made = 0;
        const std::string id = "org.tolvane.mac.KeyboardTest" + std::to_string(++made);
        app.reset(gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
        // GTK expects an application to be registered before windows are added to it, so this
        // happens here and not in make().
        EXPECT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, nullptr));
    }
    // The window uses the fixture's application, session and defaults. Tests hold it in a local
    // variable, so it is destroyed before those members are.
    std::unique_ptr<MainWindow> make() {
        auto w = std::make_unique<MainWindow>(app.get(), session, defaults, nullptr);
        w->buildMenu({true, false, "Sign In…", "tolvane.example"});
        w->buildWindow({"TolvaneTest/1", ""});
        for (Section s : sections::allCases) {
            const std::string title(sections::title(s));
            w->setSidebarButton(s, {s == Section::home, "  " + title, title});
        }
        w->setSignButtonTitle("Sign in");
        return w;
    }
    // What a key press moving the focus does: the window's "move-focus".
    static GtkWidget* moveFocus(GtkWindow* window, GtkDirectionType direction) {
        // Emitting the signal takes the path of a key binding without needing a real key event.
        // The result is whatever holds the focus afterwards, null if nothing does.
        g_signal_emit_by_name(window, "move-focus", direction);
        return gtk_window_get_focus(window);
    }

    glib::Object<GtkApplication> app;
    WebSession session{std::nullopt, {}};
    testing::MemoryDefaults defaults;
};

// How the focused widget reads: its tooltip, its label, or a row's title.
std::string describe(GtkWidget* w) {
    if (gtk_widget_has_css_class(w, "section")) {
        for (GtkWidget* l : all(w, [](GtkWidget* c) { return GTK_IS_LABEL(c); })) {
            std::string text = gtk_label_get_text(GTK_LABEL(l));
            // Drawn titles are indented, so "  Chat" is compared as "Chat". A label of spaces only
            // becomes empty, because erase then removes everything.
            text.erase(0, text.find_first_not_of(' '));
            return text;
        }
    }
    if (const char* tip = gtk_widget_get_tooltip_text(w))
        return tip;
    if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)))
        return gtk_button_get_label(GTK_BUTTON(w));
    // A widget with neither tooltip nor label is named by its GTK type, so an unexpected stop in
    // the focus chain can be recognised in the failure message.
    return G_OBJECT_TYPE_NAME(w);
}

TEST_F(MainWindowKeyboardTest, TabGoesDownTheSidebarThenAlongTheToolbarThenToTheOverlay) {
    auto w = make();
    w->setOverlay(OverlayText{std::string(sections::signedOutTitle(Section::chat)),
                              std::string(sections::signedOutText(Section::chat))});
    w->showPane(std::nullopt);
    GtkWindow* window = w->window();
    ASSERT_TRUE(painted(window));

    std::vector<std::string> expected;
    for (Section s : sidebarOrder())
        expected.emplace_back(sections::title(s));
    // "Sign in" stands here twice on purpose: once between the rows and the toolbar, and once at
    // the end for the overlay's own button.
    for (const char* after :
         {"Sign in", "Back", "Forward", "Reload", "Open this page in your browser", "Sign in"})
        expected.emplace_back(after);

    const struct {
        GtkDirectionType direction;
        const char* name;
    } ways[] = {{GTK_DIR_TAB_FORWARD, "Tab"}, {GTK_DIR_TAB_BACKWARD, "Shift+Tab"}};
    for (const auto& way : ways) {
        // From nothing focused round to the first again.
        gtk_window_set_focus(window, nullptr);
        GtkWidget* first = moveFocus(window, way.direction);
        ASSERT_TRUE(first) << way.name;
        std::vector<std::string> chain{describe(first)};
        // Stops when the focus is lost, returns to `first`, or the chain has one entry more than
        // expected. That limit ends a cycle that never comes back to `first`, and the extra entry
        // makes the comparison fail.
        for (GtkWidget* f = moveFocus(window, way.direction);
             f && f != first && chain.size() <= expected.size();
             f = moveFocus(window, way.direction))
            chain.push_back(describe(f));
        // Going backwards visits the same widgets from last to first, so the reversed chain must
        // equal the same expected list.
        if (way.direction == GTK_DIR_TAB_BACKWARD)
            std::reverse(chain.begin(), chain.end());
        EXPECT_EQ(chain, expected) << way.name;
    }

    // Arrow keys move along the rows and along the toolbar.
    const auto rows = withClass(GTK_WIDGET(window), "section");
    ASSERT_GE(rows.size(), 2u);
    gtk_widget_grab_focus(rows[0]);
    EXPECT_EQ(moveFocus(window, GTK_DIR_DOWN), rows[1]);
    EXPECT_EQ(moveFocus(window, GTK_DIR_UP), rows[0]);
    const auto tools = all(GTK_WIDGET(window), [](GtkWidget* b) {
        return GTK_IS_BUTTON(b) && gtk_widget_get_tooltip_text(b);
    });
    ASSERT_GE(tools.size(), 2u);
    gtk_widget_grab_focus(tools[0]);
    // Compares descriptions instead of pointers, so a failure prints the names of the two buttons.
    EXPECT_EQ(describe(moveFocus(window, GTK_DIR_RIGHT)), describe(tools[1]));
}

// A row reached with the keyboard shows a ring in the accent colour; a
// clicked one does not take the focus at all.
TEST_F(MainWindowKeyboardTest, TheFocusedRowShowsARing) {
    auto w = make();
    GtkWindow* window = w->window();
    ASSERT_TRUE(painted(window));
    const auto rows = withClass(GTK_WIDGET(window), "section");
    ASSERT_GE(rows.size(), 2u);
    GtkWidget* row = rows[1]; // not the selected one
    EXPECT_FALSE(gtk_widget_get_focus_on_click(row));
    // The sample point is halfway along the row and, with y = 1, just inside its top edge. The
    // ring passes there, away from the corners.
    const int x = gtk_widget_get_width(row) / 2;

    // The theme fades the ring in; without animations the frame shows where it ends.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
    // A unique_ptr used as a scope guard: its deleter only puts the old value back and does not
    // release the settings object, which GTK owns. It runs even when an ASSERT below leaves the
    // test early.
    const std::unique_ptr<GtkSettings, std::function<void(GtkSettings*)>> restore(
        settings, [animations](GtkSettings* s) {
            g_object_set(s, "gtk-enable-animations", animations, nullptr);
        });
    // The comparison starts with the focus visible on another row. That proves the accent colour
    // at the sample point comes from this row's own focus and not from its normal look.
    gtk_widget_grab_focus(rows[0]);
    gtk_window_set_focus_visible(window, TRUE);
    ASSERT_TRUE(painted(window));
    EXPECT_NE(pixelOf(row, x, 1), argb(Palette::accent)) << "no ring without the focus";

    gtk_widget_grab_focus(row);
    // Focus grabbed from code is not a key press, so the window is told to show it; the ring
    // belongs to visible focus only.
    gtk_window_set_focus_visible(window, TRUE);
    ASSERT_TRUE(painted(window));
    // Checked before the pixel, so that a missing focus state is not mistaken for a ring that was
    // not drawn.
    ASSERT_TRUE(gtk_widget_has_visible_focus(row));
    EXPECT_EQ(pixelOf(row, x, 1), argb(Palette::accent));
}

} // namespace
} // namespace tolvane
