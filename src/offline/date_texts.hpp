#pragma once
#include "support/date.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Dates as the member reads them, in one locale and time zone (ICU): how long
// ago something happened, a medium date with a short time, and the reading of
// the forum's internet date-times. Formatters are made once per object, since
// pages use them for every row and post.
class DateTexts {
public:
    // `locale` is an ICU or POSIX locale name ("en_US", "de_DE.UTF-8"),
    // `timeZone` an Olson id ("UTC", "Europe/Berlin").
    DateTexts(std::string_view locale, std::string_view timeZone);
    // In a time zone that may change: `timeZone` gives the Olson id to use now
    // and is asked before each date is written.
    DateTexts(std::string_view locale, std::function<std::string()> timeZone);
    // The member's locale from LC_ALL, LC_TIME or LANG, and the system time zone
    // (TZ, else /etc/localtime), followed when it changes while the app runs.
    static DateTexts fromEnvironment();
    ~DateTexts();
    DateTexts(DateTexts&&) noexcept;
    DateTexts& operator=(DateTexts&&) noexcept;

    // "2 hours ago": the largest calendar unit (years down to seconds) that has
    // fully passed from `date` to `now`, with full unit names and a number.
    // Empty when the dates cannot be represented.
    std::string relative(Date date, Date now);
    // Medium date and short time ("Mar 5, 2024, 10:20 AM" in en_US).
    std::string dateAndTime(Date date);
    // Reads an internet date-time that carries fractional seconds
    // ("2024-03-05T10:20:30.123Z", or with an offset "+01:00"). Anything else,
    // including the same time without the fraction, gives absent.
    std::optional<Date> parseInternetDateTime(std::string_view text);

    // The ICU locale name for a POSIX one: "de_DE.UTF-8@euro" -> "de_DE",
    // "C" or "POSIX" or "" -> "en_US_POSIX".
    static std::string icuLocaleName(std::string_view posix);

private:
    struct Formatters;
    std::unique_ptr<Formatters> f_;
};

} // namespace tolvane
