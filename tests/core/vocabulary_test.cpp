/*
 * Checks the fixed vocabulary against tables written out by hand: sections and panes, the
 * addresses in Config, the sidebar's groups and the palette. The tests share no state and call
 * plain lookups. Expected addresses are put together from Config's hosts, so changing a host
 * leaves them valid, while the paths are literal. A new section needs a row in the pane table and
 * a place in exactly one sidebar group, because those checks measure themselves against
 * sections::allCases.
 */
#include "build_settings.hpp"
#include "core/config.hpp"
#include "core/palette.hpp"
#include "core/section.hpp"
#include "core/sidebar_groups.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {
namespace {

TEST(Section, RawValuesAndNamesRoundTrip) {
    EXPECT_EQ(sections::fromRawValue(0), Section::home);
    // Valid section values run from 0 to 10 and pane values end at 4, so 11, -1 and pane 5 lie
    // just outside. They give nullopt rather than a nearby case.
    EXPECT_EQ(sections::fromRawValue(11), std::nullopt);
    EXPECT_EQ(sections::fromRawValue(-1), std::nullopt);
    EXPECT_EQ(panes::fromRawValue(5), std::nullopt);
    EXPECT_EQ(panes::fromRawValue(3), Pane::saved);
    for (int raw = 0; raw < 11; ++raw) {
        auto s = *sections::fromRawValue(raw);
        // A section's raw value is also its index in allCases, so reordering that array breaks
        // this check.
        EXPECT_EQ(sections::allCases[raw], s);
        EXPECT_EQ(sections::fromName(sections::name(s)), s);
    }
    EXPECT_EQ(sections::fromName("Saved courses"), std::nullopt) << "the case name, not the title";
}

TEST(Section, AddressesFollowTheHostSettings) {
    struct {
        Section section;
        std::string url;
    } cases[] = {
        {Section::home, Config::forum() + "/"},
        {Section::latest, Config::forum() + "/latest"},
        {Section::chat, Config::forum() + "/chat"},
        {Section::activity, Config::forum() + "/my/notifications"},
        {Section::courses, Config::learn() + "/lms"},
        {Section::savedCourses, "tqoffline://courses"},
        {Section::saved, "tqoffline://home"},
        {Section::account, Config::site() + "/account"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sections::url(c.section).string(), c.url) << sections::name(c.section);
    // These sections are not forum pages, so they have no forum path of their own and fall back to
    // "/".
    for (auto s : {Section::courses, Section::savedCourses, Section::saved, Section::account})
        EXPECT_EQ(sections::path(s), "/");
}

// Being for members does not follow from the pane: activity is members-only although it shares the
// forum pane with open sections such as latest.
TEST(Section, PanesAndMembersOnly) {
    struct Case {
        Section section;
        Pane pane;
        bool membersOnly;
    } cases[] = {
        {Section::home, Pane::forum, false},         {Section::latest, Pane::forum, false},
        {Section::groups, Pane::forum, false},       {Section::courses, Pane::courses, true},
        {Section::savedCourses, Pane::saved, false}, {Section::chat, Pane::chat, true},
        {Section::events, Pane::forum, false},       {Section::activity, Pane::forum, true},
        {Section::search, Pane::forum, false},       {Section::saved, Pane::saved, false},
        {Section::account, Pane::account, true},
    };
    // Without this a section added to allCases but not to the table would go unchecked. It stops
    // the test before the rows are compared.
    ASSERT_EQ(std::size(cases), sections::allCases.size());
    for (const auto& c : cases) {
        EXPECT_EQ(sections::pane(c.section), c.pane) << sections::name(c.section);
        EXPECT_EQ(sections::membersOnly(c.section), c.membersOnly) << sections::name(c.section);
    }
}

TEST(Section, SignedOutTexts) {
    EXPECT_EQ(sections::signedOutTitle(Section::latest), "Your Tolvane account");
    EXPECT_EQ(sections::signedOutTitle(Section::chat), "Chat is for Tolvane members");
    EXPECT_EQ(sections::signedOutText(Section::courses),
              "Sign in to open the courses in your plan: ALM-PT, Sorrel, KDS and the VTO classes.");
    EXPECT_EQ(sections::signedOutText(Section::search),
              "Sign in with your Tolvane account (Google or LinkedIn). The sign-in page opens in "
              "your browser.");
}

TEST(Config, HostsAndAddresses) {
    EXPECT_EQ(Config::forum(), "https://" + Config::forumHost());
    // The leading dot makes this a test for a true subdomain; a host that merely ends in the same
    // letters would fail.
    EXPECT_TRUE(Config::forumHost().ends_with("." + Config::siteHost()));
    EXPECT_TRUE(Config::learnHost().ends_with("." + Config::siteHost()));
}

TEST(Config, UserAgentIsSafarisFollowedByTheBuildsVersion) {
    // The version is the build's setting, "0" when the build gave none.
    const std::string version = *build::version ? build::version : "0";
    EXPECT_EQ(Config::userAgent(),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
              "Gecko) Version/18.0 Safari/605.1.15 TolvaneMac/" +
                  version);
    EXPECT_EQ(Config::version(), version);
}

// The hyphen shows how strict this is: URLs allow it as it stands, yet it becomes %2D, just as
// each slash becomes %2F.
TEST(Config, ForumSsoEncodesEverythingButLettersAndDigits) {
    EXPECT_EQ(Config::forumSso("/"), Config::forum() + "/session/sso?return_path=%2F");
    EXPECT_EQ(Config::forumSso("/t/my-topic/42"),
              Config::forum() + "/session/sso?return_path=%2Ft%2Fmy%2Dtopic%2F42");
}

TEST(SidebarGroups, HoldEverySectionOnceUnderTheirHeadings) {
    std::map<Section, int> seen;
    std::vector<std::optional<std::string_view>> headings;
    for (const auto& group : sidebarGroups()) {
        headings.push_back(group.heading);
        for (Section section : group.sections)
            ++seen[section];
    }
    // Looking up a section that no group holds inserts a zero, so a missing section fails here
    // just as a doubled one does.
    for (Section section : sections::allCases)
        EXPECT_EQ(seen[section], 1) << sections::name(section);
    EXPECT_EQ(headings,
              (std::vector<std::optional<std::string_view>>{std::nullopt, "On this computer", "You"}));
    EXPECT_EQ(sidebarGroups().front().sections.front(), Section::home);
}

TEST(Palette, CssSpellsEachColourAsTheStyleSheetReadsIt) {
    EXPECT_EQ(cssColour(Palette::navy), "#0A2540");
    EXPECT_EQ(cssColour(Palette::brass), "#C9A961");
    // Works on a copy to change the alpha. An opaque colour is written as six hex digits; below
    // full opacity the form changes to decimal components, here 27, 58 and 92, with the alpha
    // last.
    Colour translucent = Palette::navyMid;
    translucent.alpha = 0.55;
    EXPECT_EQ(cssColour(translucent), "rgba(27, 58, 92, 0.55)");
}

// For example, navy's red is 0A in hex, which is 10, and 10 / 255 = 0.039216. The tolerance covers
// the rounding to six places.
TEST(Palette, ComponentsAreEightBitValuesOver255) {
    EXPECT_NEAR(Palette::navy.red, 0.039216, 1e-6);
    EXPECT_NEAR(Palette::accent.blue, 0.760784, 1e-6);
    EXPECT_NEAR(Palette::onNavyMuted.green, 0.678431, 1e-6);
    EXPECT_EQ(Palette::brass.alpha, 1.0);
}

} // namespace
} // namespace tolvane
