#pragma once
#include <compare>

namespace tolvane {

// A point in time as the app stores it: seconds since 2001-01-01T00:00:00Z, as a
// double. Records on disk keep exactly this number, so holding it unchanged in
// memory makes every stored date round-trip bit for bit.
struct Date {
    static constexpr double unixOffset = 978307200.0; // 2001-01-01 in Unix time

    double sinceReference = 0;

    static constexpr Date fromUnix(double seconds) { return Date{seconds - unixOffset}; }
    constexpr double unixSeconds() const { return sinceReference + unixOffset; }

    constexpr Date operator+(double seconds) const { return Date{sinceReference + seconds}; }
    constexpr Date operator-(double seconds) const { return Date{sinceReference - seconds}; }
    // Seconds from `other` to this date.
    constexpr double operator-(Date other) const { return sinceReference - other.sinceReference; }
    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

} // namespace tolvane
