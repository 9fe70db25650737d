#pragma once
#include "courses/course_records.hpp"
#include "storage/store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The store names of everything course-related, and the records in and out of
// them. Holds no state of its own; make one over the store wherever needed.
//
// Course and item ids come from the learning site and become parts of file
// names, so they pass through `safeId` first: ASCII letters and digits stay as
// they are, every other byte becomes "_" and two upper-case hex digits, and an
// id too long for a file name becomes "_h" and the SHA-256 of the id in hex.
// The result never holds "/", "." or "-", so a course's names all begin with
// "c-" + safeId(id) + "-" and with nobody else's.
class CourseStore {
public:
    explicit CourseStore(Store& store) : store_(store) {}

    std::vector<ListedCourse> list();
    bool setList(const std::vector<ListedCourse>& courses);
    std::vector<std::string> savedIds();
    std::optional<SavedCourse> course(std::string_view id);
    // Writes the record, then adds its id to the saved ids when new.
    bool setCourse(const SavedCourse& course);
    // Deletes the record and every item of the course; drops it from the saved ids.
    void remove(std::string_view id);
    std::optional<Json> item(std::string_view courseId, std::string_view itemId);
    // Whether that item's content is stored, without reading it.
    bool hasItem(std::string_view courseId, std::string_view itemId);
    bool setItem(std::string_view courseId, std::string_view itemId, const Json& content);
    // Deletes that item's content only (not those of ids that begin the same).
    void removeItem(std::string_view courseId, std::string_view itemId);
    // The learning site's brand style sheet; "" when missing or not UTF-8.
    std::string lessonCSS();

    static constexpr std::string_view listedName = "courses-listed";
    static constexpr std::string_view savedName = "courses-saved";
    static constexpr std::string_view cssName = "courses-css";

    static std::string safeId(std::string_view id);
    static std::string coursePrefix(std::string_view courseId);
    static std::string indexName(std::string_view courseId);
    static std::string itemName(std::string_view courseId, std::string_view itemId);

private:
    bool writeSavedIds(const std::vector<std::string>& ids);
    Store& store_;
};

} // namespace tolvane
