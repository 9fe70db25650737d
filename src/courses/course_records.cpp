/*
 * Converts course records to JSON and back, and works out a saved course's items, counts and
 * validity. toJson and the readers use the same keys, so a field changed in one has to change in
 * the other. Reading is strict, unlike that of the site's answers: a field of the wrong form
 * throws FormatError inside, and the public functions turn that into an absent result, so no
 * half-read record gets out.
 */
#include "courses/course_records.hpp"

#include "core/config.hpp"

namespace tolvane {

// Copies the items of all parts into one list, in the parts' order. Changes to the copies do not
// reach the course.
std::vector<SavedCourse::Item> SavedCourse::items() const {
    std::vector<Item> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.items.begin(), part.items.end());
    return out;
}

namespace {
int countSaved(const SavedCourse& course, std::string_view kind) {
    int n = 0;
    for (const auto& part : course.parts) {
        // Only saved items count: three lessons of which two are saved give 2.
        for (const auto& item : part.items)
            n += (item.saved && item.kind == kind) ? 1 : 0;
    }
    return n;
}

void putSlug(Json& out, const std::optional<std::string>& slug) {
    // Without a slug the key is left out, not written as null.
    if (slug)
        out["slug"] = *slug;
}

ListedCourse readListed(const Json& j) {
    return ListedCourse{strict::string(j, "id"), strict::string(j, "title"),
                        strict::optionalString(j, "slug"), strict::boolean(j, "enrolled")};
}

SavedCourse readSaved(const Json& j) {
    SavedCourse course;
    course.id = strict::string(j, "id");
    course.title = strict::string(j, "title");
    course.slug = strict::optionalString(j, "slug");
    for (const auto& p : strict::array(j, "parts")) {
        SavedCourse::Part part{strict::string(p, "title"), {}};
        for (const auto& i : strict::array(p, "items")) {
            part.items.push_back(
                SavedCourse::Item{strict::string(i, "id"), strict::string(i, "title"),
                                  strict::string(i, "kind"), strict::boolean(i, "saved")});
        }
        course.parts.push_back(std::move(part));
    }
    // Both times are stored as plain numbers, the sinceReference values that toJson writes.
    course.savedAt = Date{strict::number(j, "savedAt")};
    course.validatedAt = Date{strict::number(j, "validatedAt")};
    course.complete = strict::boolean(j, "complete");
    return course;
}
} // namespace

int SavedCourse::lessons() const {
    return countSaved(*this, "lesson");
}
int SavedCourse::exercises() const {
    return countSaved(*this, "exercise");
}

bool SavedCourse::usable(Date now) const {
    // The age counts from the last validation, not from the save, so validating again extends it.
    // The limit is exclusive: at exactly 2592000 seconds, 30 days, the course is no longer usable.
    return (now - validatedAt) < Config::courseValidSeconds;
}

Json toJson(const ListedCourse& c) {
    Json out = {{"id", c.id}, {"title", c.title}, {"enrolled", c.enrolled}};
    putSlug(out, c.slug);
    return out;
}

Json toJson(const SavedCourse& c) {
    // Made as an array from the start, because a default Json is null: a course without parts is
    // then written as [], which the strict reader expects.
    Json parts = Json::array();
    for (const auto& p : c.parts) {
        Json items = Json::array();
        for (const auto& i : p.items)
            items.push_back(
                {{"id", i.id}, {"title", i.title}, {"kind", i.kind}, {"saved", i.saved}});
        // The items are moved in, so each part's array has to be complete before this step.
        parts.push_back({{"title", p.title}, {"items", std::move(items)}});
    }
    Json out = {{"id", c.id},
                {"title", c.title},
                {"parts", std::move(parts)},
                {"savedAt", c.savedAt.sinceReference},
                {"validatedAt", c.validatedAt.sinceReference},
                {"complete", c.complete}};
    putSlug(out, c.slug);
    return out;
}

std::optional<ListedCourse> listedCourseFromJson(const Json& json) {
    try {
        return readListed(json);
    } catch (const strict::FormatError&) {
        return std::nullopt;
    }
}

std::optional<SavedCourse> savedCourseFromJson(const Json& json) {
    try {
        return readSaved(json);
    } catch (const strict::FormatError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<ListedCourse>> listedCoursesFromJson(const Json& json) {
    try {
        std::vector<ListedCourse> out;
        // One bad element makes the whole list absent, while an empty array gives an empty list.
        for (const auto& item : strict::array(json))
            out.push_back(readListed(item));
        return out;
    } catch (const strict::FormatError&) {
        return std::nullopt;
    }
}

} // namespace tolvane
