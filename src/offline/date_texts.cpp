#include "offline/date_texts.hpp"

#include "offline/host_time_zone.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace tolvane {

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU counts milliseconds since 1970.
std::optional<UDate> icuDate(Date date) {
    double ms = date.unixSeconds() * 1000.0;
    if (!std::isfinite(ms))
        return std::nullopt;
    return ms;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The exact shape "yyyy-MM-ddTHH:mm:ss.f+(Z|±hh:mm)"; ICU reads the values,
// but on its own it would also take fewer digits or a missing fraction.
bool hasInternetShape(std::string_view text) {
    constexpr std::string_view head = "dddd-dd-ddTdd:dd:dd.";
    if (text.size() < head.size())
        return false;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == 'd' ? !isDigit(text[i]) : text[i] != head[i])
            return false;
    }
    std::size_t i = head.size(), digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (digits < 1 || digits > 9)
        return false;
    std::string_view zone = text.substr(i);
    if (zone == "Z")
        return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && isDigit(zone[1]) &&
           isDigit(zone[2]) && zone[3] == ':' && isDigit(zone[4]) && isDigit(zone[5]);
}

// The instant of a text of that shape in milliseconds since 1970, worked out
// here where ICU's strict reading is sure to accept the text and to give the
// same instant: a Gregorian date well after the Julian calendar's end, a time
// of day with no leap second, and a zone offset of less than a day. All else,
// rare in what the forum sends, is left for ICU to judge. Reading each post's
// date through ICU's parser costs more than the rest of the post's share of
// the page.
std::optional<UDate> plainInternetDate(std::string_view text) {
    auto number = [&](std::size_t at, std::size_t digits) {
        std::int64_t value = 0;
        for (std::size_t i = 0; i < digits; ++i)
            value = value * 10 + (text[at + i] - '0');
        return value;
    };
    const std::int64_t year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const std::int64_t hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Fractions are read to the millisecond; further digits are dropped.
    std::size_t at = 20, digits = 0;
    std::int64_t millis = 0;
    for (; isDigit(text[at]); ++at, ++digits) {
        if (digits < 3)
            millis = millis * 10 + (text[at] - '0');
    }
    for (; digits < 3; ++digits)
        millis *= 10;
    std::int64_t offsetMinutes = 0;
    if (text[at] != 'Z') {
        const std::int64_t hours = number(at + 1, 2), minutes = number(at + 4, 2);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetMinutes = (text[at] == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    constexpr std::array<int, 12> monthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1600 || month < 1 || month > 12 || day < 1 ||
        day > monthDays[std::size_t(month - 1)] + (month == 2 && leap) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    // Days since 1970-01-01 in the proleptic Gregorian calendar, counted in
    // years that begin in March so that the leap day comes last.
    const std::int64_t y = year - (month <= 2);
    const std::int64_t era = y / 400, yearOfEra = y % 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t days =
        era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
    const std::int64_t seconds = ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60 + second;
    return UDate(seconds * 1000 + millis);
}

std::unique_ptr<icu::TimeZone> zoneNamed(std::string_view id) {
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(id.data(), static_cast<int32_t>(id.size())))));
}

} // namespace

struct DateTexts::Formatters {
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::DateFormat> display;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relative;
    std::unique_ptr<icu::SimpleDateFormat> internet;
    // Where the zone comes from when it can change, and the one in use.
    std::function<std::string()> zoneSource;
    std::string zoneId;

    // Moves the calendar and the display into the zone of the moment.
    void followZone() {
        if (!zoneSource)
            return;
        std::string id = zoneSource();
        if (id == zoneId)
            return;
        auto zone = zoneNamed(id);
        if (calendar)
            calendar->setTimeZone(*zone);
        if (display)
            display->setTimeZone(*zone);
        zoneId = std::move(id);
    }
};

DateTexts::DateTexts(std::string_view locale, std::function<std::string()> timeZone)
    : DateTexts(locale, std::string_view(timeZone ? timeZone() : std::string("UTC"))) {
    f_->zoneSource = std::move(timeZone);
}

DateTexts::DateTexts(std::string_view locale, std::string_view timeZone)
    : f_(std::make_unique<Formatters>()) {
    icu::Locale loc(icuLocaleName(locale).c_str());
    std::unique_ptr<icu::TimeZone> zone = zoneNamed(timeZone);
    f_->zoneId = std::string(timeZone);

    UErrorCode status = U_ZERO_ERROR;
    f_->calendar.reset(icu::Calendar::createInstance(zone->clone(), loc, status));
    if (U_FAILURE(status))
        f_->calendar.reset();

    f_->display.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                              icu::DateFormat::kShort, loc));
    if (f_->display)
        f_->display->setTimeZone(*zone);

    status = U_ZERO_ERROR;
    f_->relative = std::make_unique<icu::RelativeDateTimeFormatter>(
        loc, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        f_->relative.reset();

    status = U_ZERO_ERROR;
    f_->internet = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString("yyyy-MM-dd'T'HH:mm:ss.SSSXXX"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        f_->internet.reset();
    } else {
        f_->internet->setLenient(false);
        f_->internet->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    }
}

DateTexts DateTexts::fromEnvironment() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    auto host = std::make_shared<HostTimeZone>();
    return DateTexts(locale, [host] { return host->id(); });
}

DateTexts::~DateTexts() = default;
DateTexts::DateTexts(DateTexts&&) noexcept = default;
DateTexts& DateTexts::operator=(DateTexts&&) noexcept = default;

std::string DateTexts::icuLocaleName(std::string_view posix) {
    std::string name(posix.substr(0, posix.find_first_of(".@")));
    if (name.empty() || name == "C" || name == "POSIX")
        return "en_US_POSIX";
    return name;
}

std::string DateTexts::relative(Date date, Date now) {
    auto from = icuDate(date), to = icuDate(now);
    if (!f_->calendar || !f_->relative || !from || !to)
        return {};
    constexpr std::array<std::pair<UCalendarDateFields, URelativeDateTimeUnit>, 7> units{{
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
        {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
        {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
        {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    }};
    f_->followZone();
    UErrorCode status = U_ZERO_ERROR;
    f_->calendar->setTime(*from, status);
    // fieldDifference moves the calendar forward by the whole units it counts,
    // so each smaller unit counts only what is left over.
    int32_t amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (auto [field, relUnit] : units) {
        amount = f_->calendar->fieldDifference(*to, field, status);
        unit = relUnit;
        if (U_FAILURE(status))
            return {};
        if (amount != 0)
            break;
    }
    icu::UnicodeString text;
    f_->relative->formatNumeric(-double(amount), unit, text, status);
    if (U_FAILURE(status))
        return {};
    return utf8(text);
}

std::string DateTexts::dateAndTime(Date date) {
    auto when = icuDate(date);
    if (!f_->display || !when)
        return {};
    f_->followZone();
    icu::UnicodeString text;
    f_->display->format(*when, text);
    return utf8(text);
}

std::optional<Date> DateTexts::parseInternetDateTime(std::string_view text) {
    if (!f_->internet || !hasInternetShape(text))
        return std::nullopt;
    if (auto ms = plainInternetDate(text))
        return Date::fromUnix(*ms / 1000.0);
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    icu::ParsePosition position(0);
    UDate ms = f_->internet->parse(source, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return std::nullopt;
    return Date::fromUnix(ms / 1000.0);
}

} // namespace tolvane
