#pragma once
#include "courses/course_records.hpp"
#include "support/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::course_answers {

// Readers of the learning site's JSON answers. Its JSON is read leniently:
// values of another type count as absent, and an array counts as an array of
// objects only when every element is one.

// The answer inside the course interface's envelope: the "data" object when
// there is one, else the whole object.
Json unwrapped(Json answer);

// The course list of "/tq/my-courses"; absent when "courses" is not an array
// of objects. Elements without a text id and title are skipped.
std::optional<std::vector<ListedCourse>> courseList(const Json& answer);

// "lesson", "exercise", or absent for items the app does not save, from an
// item's "type" value (absent when the item has none).
std::optional<std::string> itemKind(const Json* type);

// The course's sections and items from its "content" object.
std::vector<SavedCourse::Part> outline(const Json& content);

// The path of a course and of one of its items in the course interface. Ids
// come from the site; one that would not stay a single plain path segment
// gives absent.
std::optional<std::string> coursePath(std::string_view courseId);
std::optional<std::string> itemPath(std::string_view courseId, std::string_view kind,
                                    std::string_view itemId);

} // namespace tolvane::course_answers
