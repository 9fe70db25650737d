// What the member set in the window stays set at the next launch.
#include "controller/settings.hpp"
#include "controller_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

TEST(RememberedWindow, TheNextLaunchShowsTheLastSectionChosen) {
    struct Case {
        const char* name;
        Section chosen;
        std::optional<std::string> firstSection; // TQ_SECTION at the next launch
        Section shown;
    };
    const Case cases[] = {
        {"a section", Section::latest, std::nullopt, Section::latest},
        {"a saved page", Section::saved, std::nullopt, Section::saved},
        {"the environment wins", Section::latest, "events", Section::events},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World first;
        first.start();
        first.c().sidebarClicked(c.chosen);
        World next;
        // Handing the first run's stored defaults to a fresh World stands for a restart; nothing
        // else passes between the two.
        next.defaults.values = first.defaults.values;
        next.start(c.firstSection);
        EXPECT_EQ(next.c().current(), c.shown);
    }
    // Courses chosen while offline is still Courses the next time.
    World offline;
    // Offline, a click on Courses lands on savedCourses. The choice has to be remembered and not
    // the page shown, or the next online launch would open the saved copy.
    offline.storeToken("tok");
    offline.start();
    offline.monitor.report(false);
    offline.loop.runUntilIdle();
    offline.c().sidebarClicked(Section::courses);
    EXPECT_EQ(offline.c().current(), Section::savedCourses);
    World online;
    online.storeToken("tok");
    online.defaults.values = offline.defaults.values;
    online.start();
    EXPECT_EQ(online.c().current(), Section::courses);
}

// Zoom commands act on the pane in view, in steps of 0.1 from 1.0: two zoomIn on latest give the
// forum pane 1.2, one zoomOut on saved gives that pane 0.9, and the untouched chat pane stays at
// 1.0.
TEST(RememberedWindow, EachPaneKeepsItsZoom) {
    World first;
    first.start("latest");
    first.c().command(UiCommand::zoomIn);
    first.c().command(UiCommand::zoomIn);
    first.c().sidebarClicked(Section::saved);
    first.c().command(UiCommand::zoomOut);
    World next;
    next.defaults.values = first.defaults.values;
    next.start();
    EXPECT_NEAR(next.view(Pane::forum).zoom(), 1.2, 1e-9);
    EXPECT_NEAR(next.view(Pane::saved).zoom(), 0.9, 1e-9);
    EXPECT_NEAR(next.view(Pane::chat).zoom(), 1.0, 1e-9);

    // Values out of the commands' range, or of another type, are not applied.
    for (const Json& stored : {Json(9.0), Json(0.1), Json("big"), Json(-1)}) {
        World w;
        // A valid 1.5 goes in first and is then overwritten under its raw key. If that key were
        // not the one setZoom writes, 1.5 would survive and the check for 1.0 would fail.
        Settings::setZoom(w.defaults, Pane::forum, 1.5);
        w.defaults.values["window.zoom." + std::to_string(panes::rawValue(Pane::forum))] = stored;
        w.start();
        EXPECT_NEAR(w.view(Pane::forum).zoom(), 1.0, 1e-9) << stored.dump();
    }
}

} // namespace
} // namespace tolvane::testing
