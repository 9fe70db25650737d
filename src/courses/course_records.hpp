#pragma once
#include "support/date.hpp"
#include "support/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// One course of the member's course list, as the learning site last gave it.
struct ListedCourse {
    std::string id;
    std::string title;
    std::optional<std::string> slug;
    bool enrolled = false;
    friend bool operator==(const ListedCourse&, const ListedCourse&) = default;
};

// A course saved on this computer: its outline and which items are stored.
struct SavedCourse {
    struct Item {
        std::string id;
        std::string title;
        std::string kind; // "lesson" or "exercise" (a practice set)
        bool saved = false;
        friend bool operator==(const Item&, const Item&) = default;
    };
    struct Part {
        std::string title;
        std::vector<Item> items;
        friend bool operator==(const Part&, const Part&) = default;
    };

    std::string id;
    std::string title;
    std::optional<std::string> slug;
    std::vector<Part> parts;
    Date savedAt;
    Date validatedAt;
    bool complete = false;

    // Every item of every part, in order.
    std::vector<Item> items() const;
    // Saved lessons and saved practice sets.
    int lessons() const;
    int exercises() const;
    // Confirmed in the member's plan less than 30 days before `now` (a
    // confirmation dated in the future counts).
    bool usable(Date now) const;

    friend bool operator==(const SavedCourse&, const SavedCourse&) = default;
};

// JSON forms: field names as keys, dates as seconds since 2001, no "slug" key
// when absent. Readers are strict: any missing or mistyped key fails the whole value.
Json toJson(const ListedCourse& course);
Json toJson(const SavedCourse& course);
std::optional<ListedCourse> listedCourseFromJson(const Json& json);
std::optional<SavedCourse> savedCourseFromJson(const Json& json);
// A whole list fails when one element does.
std::optional<std::vector<ListedCourse>> listedCoursesFromJson(const Json& json);

} // namespace tolvane
