// The learning host's answers: courses, their outlines and items, media, pages.
#include "content.hpp"
#include "content_text.hpp"

#include "support/files.hpp"

namespace tolvane::sample {

// "/proxy/course/c1/lesson/l2" has five parts and counts; "/proxy/course/c1" is an outline and
// does not. learnHost() also uses this to choose what to refuse with 429.
bool Content::isCourseItem(const std::string& path) {
    auto parts = segments(path);
    return parts.size() == 5 && parts[0] == "proxy" && parts[1] == "course" &&
           (parts[3] == "lesson" || parts[3] == "exercise");
}

Answer Content::learn(const std::string& path) const {
    auto parts = segments(path);
    // Gives a pointer into learn_, or null for an unknown course.
    auto findCourse = [&](const std::string& id) -> const Json* {
        for (const auto& course : learn_["courses"])
            if (json::string(course, "id") == id)
                return &course;
        return nullptr;
    };
    if (path == "/tq/my-courses") {
        Json list = Json::array();
        // Copies four fields only, which keeps the outlines out of the list.
        for (const auto& course : learn_["courses"])
            list.push_back({{"id", course["id"]},
                            {"title", course["title"]},
                            {"slug", course["slug"]},
                            {"enrolled", course["enrolled"]}});
        return Answer::json({{"courses", list}});
    }
    if (path == "/tq/static/brand.css") {
        // Without the file, no later route matches this path and the 404 at the end answers.
        if (auto css = asset("brand.css"))
            return *css;
    }
    // Takes over all paths below "/proxy/course/": what is not found here ends in the 404 of this
    // block.
    if (parts.size() >= 3 && parts[0] == "proxy" && parts[1] == "course") {
        const Json* course = findCourse(parts[2]);
        if (course && parts.size() == 3)
            return Answer::json({{"data", (*course)["outline"]}});
        if (course && isCourseItem(path)) {
            // Items are kept by id for all courses together, so the course in the path only has to
            // exist.
            const Json* item = json::object(learn_["items"], parts[4]);
            // The kind must match the path: an exercise asked for as a lesson gives 404. It is
            // then removed from the copy, so it is not sent.
            if (item && json::string(*item, "kind") == parts[3]) {
                Json data = *item;
                data.erase("kind");
                return Answer::json({{"data", data}});
            }
        }
        return Answer::error(404, "Not found.");
    }
    // safeName() allows no slash and no leading dot, so the name cannot leave the media folder.
    if (parts.size() == 2 && parts[0] == "media" && safeName(parts[1])) {
        if (auto bytes = files::read(folder_ / "media" / parts[1]))
            return Answer{200, mediaType(parts[1]), *bytes, {}};
        return Answer::error(404, "Not found.");
    }
    if (path == "/lms" || path == "/lms/") {
        std::string rows;
        for (const auto& course : learn_["courses"])
            rows += "<li><a href=\"/lms/course/" +
                    escapeHtml(json::string(course, "id").value_or("")) + "\">" +
                    escapeHtml(json::string(course, "title").value_or("")) + "</a></li>";
        // The title is filled in before the body, so a course title containing "{{title}}" stays
        // as written.
        auto page = replaced(siteTemplate_, "{{title}}", "My courses");
        return Answer::html(replaced(page, "{{body}}", "<h1>My courses</h1><ul>" + rows + "</ul>"));
    }
    if (parts.size() == 3 && parts[0] == "lms" && parts[1] == "course") {
        if (const Json* course = findCourse(parts[2])) {
            std::string rows;
            // Reads the same outline that the JSON route sends whole, so its "content" needs
            // "sections", each with "items".
            const Json& content = (*course)["outline"]["content"];
            for (const auto& section : content["sections"]) {
                rows += "<h2>" + escapeHtml(json::string(section, "title").value_or("")) + "</h2>";
                for (const auto& item : section["items"])
                    rows += "<p>" + escapeHtml(json::string(item, "title").value_or("")) + "</p>";
            }
            const auto title = json::string(*course, "title").value_or("");
            auto page = replaced(siteTemplate_, "{{title}}", escapeHtml(title));
            return Answer::html(
                replaced(page, "{{body}}", "<h1>" + escapeHtml(title) + "</h1>" + rows));
        }
    }
    return Answer::error(404, "Not found.");
}

} // namespace tolvane::sample
