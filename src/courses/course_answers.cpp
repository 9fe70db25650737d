/*
 * Turns the learning site's JSON into course records and request paths, leaving out elements it
 * cannot use instead of failing on them. unwrapped() takes off the envelope, which the other
 * readers do not look for; courseList() and outline() read the content, and items() serves both a
 * section and the loose items beside the sections. Paths are joined only from ids that pass
 * isPlainSegment.
 */
#include "courses/course_answers.hpp"

namespace tolvane::course_answers {

namespace {

std::vector<SavedCourse::Item> items(const Json& owner) {
    std::vector<SavedCourse::Item> out;
    const Json* list = json::arrayOfObjects(owner, "items");
    if (!list)
        return out;
    for (const auto& element : *list) {
        auto id = json::string(element, "id");
        if (!id)
            continue;
        auto kind = itemKind(json::member(element, "type"));
        // An item of a kind the app does not save is left out, just like one without an id.
        if (!kind)
            continue;
        auto title = json::string(element, "title");
        if (!title)
            title = *kind == "lesson" ? "Lesson" : "Practice set";
        // The site's answer says nothing of what is on this computer, so each item starts as not
        // saved.
        out.push_back(
            SavedCourse::Item{std::move(*id), std::move(*title), std::move(*kind), false});
    }
    return out;
}

// RFC 3986 path characters other than "/" and "%": what an id may hold and
// still name exactly one segment, unchanged by any decoding on the way.
bool isSegmentChar(unsigned char c) {
    // The ranges are written out because isalnum depends on the locale.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~!$&'()*+,;=:@").find(char(c)) != std::string_view::npos;
}

bool isPlainSegment(std::string_view id) {
    // The two dot names consist of allowed characters, but resolving an address removes them:
    // "/course/.." would become "/". An empty id would leave no segment at all.
    if (id.empty() || id == "." || id == "..")
        return false;
    for (unsigned char c : id) {
        // "a/b" stops at the slash and "a%2Fb" at the percent sign.
        if (!isSegmentChar(c))
            return false;
    }
    return true;
}

} // namespace

Json unwrapped(Json answer) {
    if (answer.is_object()) {
        auto data = answer.find("data");
        // Only an object counts as the envelope's content; an answer whose "data" is an array or
        // text is returned whole.
        if (data != answer.end() && data->is_object())
            return std::move(*data);
    }
    return answer;
}

std::optional<std::vector<ListedCourse>> courseList(const Json& answer) {
    const Json* courses = json::arrayOfObjects(answer, "courses");
    // Absent means an unreadable answer, while an empty array gives an empty list, so a caller can
    // tell no courses from a bad reply.
    if (!courses)
        return std::nullopt;
    std::vector<ListedCourse> out;
    for (const auto& element : *courses) {
        auto id = json::string(element, "id");
        auto title = json::string(element, "title");
        if (!id || !title)
            continue;
        out.push_back(ListedCourse{std::move(*id), std::move(*title), json::string(element, "slug"),
                                   json::boolean(element, "enrolled").value_or(false)});
    }
    return out;
}

std::optional<std::string> itemKind(const Json* type) {
    std::string text;
    if (type) {
        // A type that is not text is searched in its JSON form, so {"name": "Lesson"} still counts
        // as a lesson.
        text = type->is_string() ? type->get<std::string>() : json::dump(*type);
    }
    // The words looked for are ASCII, and no other letter lowers to their letters.
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    // Tested first, so a type holding both words, such as "lesson_exercise", is an exercise.
    if (text.find("exercise") != std::string::npos)
        return "exercise";
    if (text.find("lesson") != std::string::npos)
        return "lesson";
    return std::nullopt;
}

std::vector<SavedCourse::Part> outline(const Json& content) {
    std::vector<SavedCourse::Part> parts;
    if (const Json* sections = json::arrayOfObjects(content, "sections")) {
        for (const auto& section : *sections) {
            auto sectionItems = items(section);
            // A section with no item the app can save gets no part, so no empty heading is left.
            if (sectionItems.empty())
                continue;
            auto title = json::string(section, "title").value_or("");
            if (title == "Ungrouped")
                title = "More";
            parts.push_back(SavedCourse::Part{std::move(title), std::move(sectionItems)});
        }
    }
    // Items outside any section come last. They get the heading "More" when a section came before
    // them, and none when they are the whole course.
    auto loose = items(content);
    if (!loose.empty()) {
        std::string title = parts.empty() ? "" : "More";
        parts.push_back(SavedCourse::Part{std::move(title), std::move(loose)});
    }
    return parts;
}

std::optional<std::string> coursePath(std::string_view courseId) {
    if (!isPlainSegment(courseId))
        return std::nullopt;
    return "/course/" + std::string(courseId);
}

// Course "12", kind "lesson" and item "34" give "/course/12/lesson/34". Both ids are checked but
// kind is joined as it is, so it has to be one of itemKind's words.
std::optional<std::string> itemPath(std::string_view courseId, std::string_view kind,
                                    std::string_view itemId) {
    auto course = coursePath(courseId);
    if (!course || !isPlainSegment(itemId))
        return std::nullopt;
    return *course + "/" + std::string(kind) + "/" + std::string(itemId);
}

} // namespace tolvane::course_answers
