/*
 * Checks how dates are written and read for a locale and time zone, and where those two come from.
 * One fixed instant, march5, is written as an age or as date and time, and internet date-times are
 * parsed back into instants. Locale and zone are given directly, taken from the environment, or,
 * for the zone, read from a link that the TZ variable overrides.
 */
#include "fakes/temp_folder.hpp"
#include "offline/date_texts.hpp"
#include "offline/host_time_zone.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tolvane {
namespace {

// 2024-03-05T10:20:30Z
constexpr Date march5 = Date::fromUnix(1709634030.0);

TEST(DateTexts, RelativeNamesTheLargestWholeUnit) {
    DateTexts texts("en_US", "UTC");
    struct Case {
        double ago;
        std::string_view text;
    };
    // Units are cut, not rounded: 119 seconds are still 1 minute, and 2 hours 59 minutes are 2
    // hours. A unit is used once it is full, so 6 days stay days and 15 days become 2 weeks.
    const Case cases[] = {
        {60, "1 minute ago"},           {119, "1 minute ago"},
        {45 * 60, "45 minutes ago"},    {2 * 3600 + 59 * 60, "2 hours ago"},
        {86400, "1 day ago"},           {6 * 86400, "6 days ago"},
        {15 * 86400, "2 weeks ago"},    {40 * 86400, "1 month ago"},
        {800 * 86400.0, "2 years ago"}, {5, "5 seconds ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts.relative(march5 - c.ago, march5), c.text) << c.ago;
}

TEST(DateTexts, RelativeSpeaksTheMembersLanguage) {
    DateTexts german("de_DE.UTF-8", "Europe/Berlin");
    EXPECT_EQ(german.relative(march5 - 7200, march5), "vor 2 Stunden");
}

// The limit lies in the step from seconds to milliseconds: 1e307 times 1000 is beyond the largest
// double, about 1.8e308, while 1e300 times 1000 still fits.
TEST(DateTexts, DatesFarOutsideTheCalendarDoNotBreakTheTexts) {
    DateTexts texts("en_US", "UTC");
    // Milliseconds beyond a double: no text at all.
    EXPECT_EQ(texts.relative(Date{-1e307}, march5), "");
    EXPECT_EQ(texts.dateAndTime(Date{1e307}), "");
    // Representable but absurd: some text, and no failure.
    EXPECT_FALSE(texts.relative(Date{-1e300}, march5).empty());
    EXPECT_FALSE(texts.dateAndTime(Date{-1e300}).empty());
}

TEST(DateTexts, MediumDateWithShortTimeInLocaleAndZone) {
    EXPECT_EQ(DateTexts("en_US", "UTC").dateAndTime(march5), "Mar 5, 2024, 10:20\u202fAM");
    EXPECT_EQ(DateTexts("en_US", "America/New_York").dateAndTime(march5),
              "Mar 5, 2024, 5:20\u202fAM");
    EXPECT_EQ(DateTexts("de_DE", "Europe/Berlin").dateAndTime(march5), "05.03.2024, 11:20");
}

TEST(DateTexts, ReadsInternetDateTimesWithFractionalSecondsOnly) {
    DateTexts texts("en_US", "UTC");
    struct Case {
        std::string_view text;
        std::optional<double> unix;
    };
    // The fraction, the "T" and a zone are all required, fields have their full width, and nothing
    // may follow. An offset is taken off: 11:20:30 at +01:00 is 10:20:30 UTC.
    const Case cases[] = {
        {"2024-03-05T10:20:30.123Z", 1709634030.123},
        {"2024-03-05T10:20:30.5Z", 1709634030.5},
        {"2024-03-05T11:20:30.000+01:00", 1709634030.0},
        {"2024-03-05T10:20:30Z", std::nullopt},
        {"2024-03-05T10:20:30.Z", std::nullopt},
        {"2024-03-05 10:20:30.123Z", std::nullopt},
        {"2024-03-05T10:20:30.123", std::nullopt},
        {"2024-13-05T10:20:30.123Z", std::nullopt},
        {"2024-02-30T10:20:30.123Z", std::nullopt},
        {"2024-03-05T10:20:30.123Zjunk", std::nullopt},
        {"2024-3-5T10:20:30.123Z", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        auto date = texts.parseInternetDateTime(c.text);
        // Ends the test on a mismatch, so the expected value below exists whenever a date was
        // read.
        ASSERT_EQ(date.has_value(), c.unix.has_value()) << c.text;
        if (date) {
            EXPECT_NEAR(date->unixSeconds(), *c.unix, 1e-6) << c.text;
        }
    }
}

// Exactly the instant, to the millisecond, wherever a field sits at the edge
// of its range; and no instant where a field is past it.
TEST(DateTexts, InternetDateTimesAtTheEdgesOfTheCalendarAndClock) {
    DateTexts texts("en_US", "UTC");
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> unixMillis;
    };
    // Digits after the third are cut, so .999999999 gives 999 milliseconds and does not carry into
    // the next second; nine digits are accepted, ten are not. 2000 is a leap year and 2100 is not.
    // A leap second, 23:59:60, is refused. Offsets run to 23:59 either way and may move the date:
    // noon on January 1 at +23:59 is 12:01 UTC the day before.
    const Case cases[] = {
        {"2024-02-29T00:00:00.000Z", 1709164800000},
        {"2000-02-29T12:00:00.000Z", 951825600000},
        {"1600-03-01T00:00:00.0Z", -11670912000000},
        {"9999-12-31T23:59:59.999Z", 253402300799999},
        {"1969-12-31T23:59:59.999Z", -1},
        {"1970-01-01T00:00:00.0Z", 0},
        {"2024-03-05T10:20:30.999999999Z", 1709634030999},
        {"2024-03-05T10:20:30.12Z", 1709634030120},
        {"2024-03-05T23:59:59.000+05:30", 1709663399000},
        {"2024-01-01T12:00:00.000+23:59", 1704024060000},
        {"2024-01-01T12:00:00.000-23:59", 1704196740000},
        {"2024-12-31T23:59:59.000Z", 1735689599000},
        {"1900-03-01T00:00:00.000-00:00", -2203891200000},
        {"2023-02-29T00:00:00.000Z", std::nullopt},
        {"2100-02-29T00:00:00.000Z", std::nullopt},
        {"2024-04-31T00:00:00.000Z", std::nullopt},
        {"2024-00-10T00:00:00.000Z", std::nullopt},
        {"2024-01-00T00:00:00.000Z", std::nullopt},
        {"2024-01-01T24:00:00.000Z", std::nullopt},
        {"2024-01-01T23:60:00.000Z", std::nullopt},
        {"2024-01-01T23:59:60.000Z", std::nullopt},
        {"2024-01-01T12:00:00.000+24:00", std::nullopt},
        {"2024-01-01T12:00:00.000+00:60", std::nullopt},
        {"2024-03-05T10:20:30.1234567890Z", std::nullopt},
    };
    for (const auto& c : cases) {
        auto date = texts.parseInternetDateTime(c.text);
        ASSERT_EQ(date.has_value(), c.unixMillis.has_value()) << c.text;
        if (date) {
            // Compared without tolerance: the parser must arrive at the very double that whole
            // milliseconds divided by 1000 give.
            EXPECT_EQ(date->sinceReference,
                      Date::fromUnix(double(*c.unixMillis) / 1000.0).sinceReference)
                << c.text;
        }
    }
}

TEST(DateTexts, TakesLocaleAndZoneFromTheEnvironment) {
    // Each test runs in a process of its own, so the environment is ours.
    setenv("LC_ALL", "", 1);
    // The empty LC_ALL counts as unset, and LC_TIME goes before LANG, so the text is German and
    // not French.
    setenv("LC_TIME", "de_DE.UTF-8", 1);
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("TZ", "Europe/Berlin", 1);
    EXPECT_EQ(DateTexts::fromEnvironment().dateAndTime(march5), "05.03.2024, 11:20");
}

TEST(DateTexts, FollowTheSystemTimeZoneWhenItChanges) {
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("TZ", "Europe/Berlin", 1);
    DateTexts texts = DateTexts::fromEnvironment();
    EXPECT_EQ(texts.dateAndTime(march5), "05.03.2024, 11:20");
    // The object is not rebuilt, so it has to ask for the zone at each call. The language stays
    // German throughout.
    setenv("TZ", "Asia/Tokyo", 1);
    EXPECT_EQ(texts.dateAndTime(march5), "05.03.2024, 19:20");
    // Relative texts count the zone's calendar: across the night the clocks
    // go forward in Berlin, 23.5 hours are a day there and not in Tokyo.
    const Date saturdayNoon = Date::fromUnix(1711796400.0); // 2024-03-30 11:00 UTC
    // On Berlin clocks this is 12:30 against 12:00 the day before, so a full calendar day has
    // passed although only 84600 seconds have.
    const Date sundayNoon = Date::fromUnix(1711881000.0);   // 2024-03-31 10:30 UTC
    EXPECT_EQ(texts.relative(saturdayNoon, sundayNoon), "vor 23 Stunden");
    setenv("TZ", "Europe/Berlin", 1);
    EXPECT_EQ(texts.relative(saturdayNoon, sundayNoon), "vor 1 Tag");
    setenv("TZ", "America/New_York", 1);
    EXPECT_EQ(texts.dateAndTime(march5), "05.03.2024, 05:20");
}

TEST(HostTimeZone, FollowsTheZoneLinkAndLetsTzWin) {
    unsetenv("TZ");
    testing::TempFolder folder;
    const auto link = folder.path / "localtime";
    std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin", link);
    HostTimeZone zone(link);
    EXPECT_EQ(zone.id(), "Europe/Berlin");
    // The function refers to zone, which must outlive texts.
    DateTexts texts("en_GB", [&zone] { return zone.id(); });
    EXPECT_EQ(texts.dateAndTime(march5), "5 Mar 2024, 11:20");

    // The zone is set anew: the link is replaced by one to another zone.
    std::filesystem::create_symlink("../usr/share/zoneinfo/posix/Asia/Tokyo", folder.path / "new");
    // Renaming puts the new link over the old one, which create_symlink would refuse to do. The id
    // leaves out both the relative start of the target and its "posix/" directory.
    std::filesystem::rename(folder.path / "new", link);
    EXPECT_EQ(zone.id(), "Asia/Tokyo");
    EXPECT_EQ(texts.dateAndTime(march5), "5 Mar 2024, 19:20");

    setenv("TZ", "America/New_York", 1);
    EXPECT_EQ(zone.id(), "America/New_York");
    unsetenv("TZ");
    EXPECT_EQ(zone.id(), "Asia/Tokyo");
}

TEST(HostTimeZone, AFileThatNamesNoZoneLeavesItToTheSystem) {
    // With TZ set, all three objects would give its value and the comparison would show nothing.
    unsetenv("TZ");
    testing::TempFolder folder;
    std::filesystem::create_symlink("/nowhere/Mars/Olympus", folder.path / "localtime");
    HostTimeZone broken(folder.path / "localtime");
    HostTimeZone missing(folder.path / "none");
    HostTimeZone system;
    EXPECT_EQ(broken.id(), system.id());
    EXPECT_EQ(missing.id(), system.id());
    EXPECT_FALSE(system.id().empty());
}

TEST(DateTexts, LocaleNamesFromTheEnvironment) {
    struct Case {
        std::string_view posix, icu;
    };
    // Encoding and modifier are cut off before the name is judged, so "C.UTF-8" is treated like
    // "C". An empty name gives the same locale.
    const Case cases[] = {
        {"de_DE.UTF-8", "de_DE"},   {"fr_FR@euro", "fr_FR"},  {"en_GB.utf8@x", "en_GB"},
        {"C", "en_US_POSIX"},       {"POSIX", "en_US_POSIX"}, {"", "en_US_POSIX"},
        {"C.UTF-8", "en_US_POSIX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTexts::icuLocaleName(c.posix), c.icu) << c.posix;
}

} // namespace
} // namespace tolvane
