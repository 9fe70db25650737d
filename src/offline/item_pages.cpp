/*
 * Builds the page for one saved course item, a lesson or a practice set, from its stored JSON.
 * itemPage checks the course, finds the item and its neighbours among the saved ones, and writes
 * frame, heading, navigation and body into one string. A lesson passes through lessonOf, which
 * collects pointers into the JSON, and appendLesson, which writes the text they lead to, so that
 * JSON must outlive the Lesson. A practice set is built by exerciseBody as a string of its own.
 */
#include "offline/markup.hpp"
#include "offline/offline_pages.hpp"
#include "offline/regex.hpp"

#include <algorithm>
#include <charconv>

namespace tolvane {

namespace {

// The elements of an array member of objects; none when the member is
// missing, not an array, or holds anything that is not an object.
std::vector<const Json*> objectsOf(const Json& object, std::string_view key) {
    // The pointers lead into `object`, so they hold only while it lives unchanged.
    std::vector<const Json*> out;
    if (const Json* list = json::arrayOfObjects(object, key))
        for (const auto& element : *list)
            out.push_back(&element);
    return out;
}

std::string textOrEmpty(const Json& object, std::string_view key) {
    return json::string(object, key).value_or("");
}

// An expected answer as the member reads it: numbers in decimal, texts as they
// are, anything else as compact JSON.
std::string answerText(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    // Without a format, to_chars writes the shortest text that reads back as the same double: 0.1
    // gives "0.1" and 2.0 gives "2". Integers skip this branch and are dumped.
    if (value.is_number_float()) {
        char buffer[32];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        if (error == std::errc())
            return std::string(buffer, end);
    }
    return json::dump(value);
}

// What a lesson page shows of a stored lesson. Lessons carry their pictures
// and audio inside, megabytes of text: these point at the stored strings
// rather than copy them.
struct Lesson {
    // Null when there is no such text; it can also point at an empty string, so appendLesson tests
    // for both.
    const std::string* content = nullptr;
    const std::string* note = nullptr;
    std::size_t videos = 0;

    // At least the length of the body that appendLesson writes.
    std::size_t size() const {
        // The two div wrappers take 52 bytes and the video sentence under 100, so 256 covers the
        // fixed markup.
        return 256 + (content ? content->size() : 0) + (note ? note->size() : 0);
    }
};

const std::string* textOf(const Json& object, std::string_view key) {
    const Json* value = json::member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The result points into `item` and must not be used after it is gone.
Lesson lessonOf(const Json& item) {
    Lesson lesson;
    auto languages = objectsOf(item, "lessonLanguages");
    if (!languages.empty()) {
        // The English text is preferred, else the first one stored: "de", "en" picks "en", while
        // "de", "fr" picks "de".
        auto english = std::find_if(languages.begin(), languages.end(), [](const Json* lang) {
            return json::string(*lang, "locale") == "en";
        });
        lesson.content =
            textOf(english != languages.end() ? **english : *languages.front(), "content");
    }
    if (!textOrEmpty(item, "videoUrl").empty())
        ++lesson.videos;
    // These add to the single "videoUrl" above: that one and two listed videos with addresses make
    // 3. Entries without an address are not counted.
    for (const Json* video : objectsOf(item, "videos")) {
        auto address = json::string(*video, "link");
        if (!address)
            address = json::string(*video, "url");
        if (address && !address->empty())
            ++lesson.videos;
    }
    lesson.note = textOf(item, "note");
    return lesson;
}

void appendLesson(std::string& out, const Lesson& lesson) {
    // `out` may already hold the top of the page, so its length on entry is what tells at the end
    // whether the lesson wrote anything.
    const std::size_t start = out.size();
    // Videos are only counted, not embedded: the page's security policy admits media from data:
    // addresses alone.
    if (lesson.videos > 0) {
        out += "<p class=\"note\">This lesson has " +
               (lesson.videos == 1 ? std::string("a video")
                                   : std::to_string(lesson.videos) + " videos") +
               ", which " + (lesson.videos == 1 ? "plays" : "play") + " with a connection.</p>";
    }
    const std::string* content = lesson.content;
    if (content && !content->empty()) {
        out += "<div class=\"lesson\">";
        out += *content;
        out += "</div>";
    }
    const std::string* note = lesson.note;
    // A note equal to the content is left out, so that the same text does not appear twice.
    if (note && !note->empty() && (!content || *note != *content)) {
        out += "<div class=\"lesson\">";
        out += *note;
        out += "</div>";
    }
    if (out.size() == start)
        out += "<p class=\"empty\">This lesson has no written part.</p>";
}

// Positions count from 0: 0 gives "A", 25 gives "Z", and 26, past the alphabet, gives "27".
std::string answerLetter(std::size_t position) {
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (position < letters.size())
        return std::string(1, letters[position]);
    return std::to_string(position + 1);
}

} // namespace

std::string OfflinePages::rich(std::string_view text) {
    // Compiled once, on the first call. A letter must follow "<" or "</", so "a < b" holds no tag
    // and is escaped to "a &lt; b". Should the pattern fail to compile, all text is escaped.
    static const auto tag = Regex::compile("</?[a-zA-Z][^>]*>");
    if (tag && tag->contains(text))
        return std::string(text);
    return escaped(text);
}

// An unknown course, an item that is not saved and content that cannot be read all lead to the
// course page instead. The usable check comes before any item is read, so a course that fails it
// shows only its locked page.
std::string OfflinePages::itemPage(std::string_view courseId, std::string_view itemId) {
    auto course = courses_.course(courseId);
    if (!course)
        return coursePage(courseId);
    if (!course->usable(clock_.now()))
        return locked(*course);
    // Back and Next move among saved items only: with A and C saved but B not, Next on A opens C.
    std::vector<SavedCourse::Item> sequence;
    for (auto& item : course->items()) {
        if (item.saved)
            sequence.push_back(std::move(item));
    }
    auto found = std::find_if(sequence.begin(), sequence.end(),
                              [&](const auto& item) { return item.id == itemId; });
    if (found == sequence.end())
        return coursePage(courseId);
    auto content = courses_.item(courseId, itemId);
    if (!content)
        return coursePage(courseId);

    // Valid only because the end case has returned above; `item` below refers into `sequence`,
    // which must stay unchanged from here on.
    std::size_t index = std::size_t(found - sequence.begin());
    const auto& item = *found;
    std::string courseLink = link("course/" + markup::idSegment(courseId));
    auto itemLink = [&](const SavedCourse::Item& other) {
        return courseLink + "/item/" + markup::idSegment(other.id);
    };
    std::string nav = "<div class=\"nav\">";
    // An empty span stands in for a missing neighbour, so the bar has two children on the first
    // and last items too.
    nav += index > 0 ? "<a class=\"btn\" href=\"" + itemLink(sequence[index - 1]) + "\">‹ Back</a>"
                     : "<span></span>";
    nav += index + 1 < sequence.size()
               ? "<a class=\"btn main\" href=\"" + itemLink(sequence[index + 1]) + "\">Next ›</a>"
               : "<span></span>";
    nav += "</div>";

    // The navigation is part of the head and is added again after the body, which is why the size
    // passed to pageStart counts both `head` and `nav`.
    const std::string head = "<a class=\"back\" href=\"" + courseLink + "\">‹ " +
                             escaped(course->title) + "</a>" + nav + "<h1>" + escaped(item.title) +
                             "</h1>";
    // A lesson's text, megabytes with its media inside, goes from the stored
    // item straight into the page, copied once.
    std::optional<Lesson> lesson;
    std::string exercise;
    if (item.kind == "lesson")
        lesson = lessonOf(*content);
    else
        exercise = exerciseBody(*content);
    // The body's size is passed in so that pageStart can reserve room for the whole page; without
    // it, appending megabytes could reallocate and copy them again. For a lesson it is an upper
    // estimate, for an exercise the exact length.
    std::string out = pageStart(
        item.title, true, head.size() + nav.size() + (lesson ? lesson->size() : exercise.size()));
    out += head;
    if (lesson)
        appendLesson(out, *lesson);
    else
        out += exercise;
    out += nav;
    out += pageEnd;
    return out;
}

// The same HTML that itemPage writes for a lesson, as a separate string.
std::string OfflinePages::lessonBody(const Json& item) {
    std::string out;
    appendLesson(out, lessonOf(item));
    return out;
}

std::string OfflinePages::exerciseBody(const Json& item) {
    std::string out;
    std::string description = textOrEmpty(item, "description");
    if (!description.empty())
        out += "<div class=\"lesson\">" + rich(description) + "</div>";

    auto questions = objectsOf(item, "questions");
    // A question without "order" counts as 0, and equal values keep their stored order: 2, none, 1
    // becomes none, 1, 2.
    std::stable_sort(questions.begin(), questions.end(), [](const Json* a, const Json* b) {
        return json::integer(*a, "order").value_or(0) < json::integer(*b, "order").value_or(0);
    });
    std::size_t n = questions.size();
    out += "<p class=\"note\">" + markup::counted((long long)n, "question", "questions") +
           ". Practise here with no connection; marked attempts are taken on the course site.</p>";

    // Gives `settings` something to refer to when a question has none, so the lookups below need
    // no null checks.
    static const Json noSettings = Json::object();
    for (std::size_t i = 0; i < n; ++i) {
        const Json& q = *questions[i];
        const Json* settingsMember = json::object(q, "settings");
        const Json& settings = settingsMember ? *settingsMember : noSettings;

        std::string text =
            json::string(q, "title").value_or(json::string(q, "question").value_or(""));
        out += "<div class=\"q\"><div class=\"n\">Question " + std::to_string(i + 1) + " of " +
               std::to_string(n) + "</div><div><b>" + rich(text) + "</b></div>";
        std::string more = textOrEmpty(settings, "description");
        if (!more.empty())
            out += "<div>" + rich(more) + "</div>";
        if (const Json* images = json::arrayOfStrings(settings, "imageUrls")) {
            for (const auto& image : *images) {
                // Only inline pictures: the page shows nothing that needs a connection.
                // Escaped so that the address cannot end its attribute.
                if (image.get_ref<const std::string&>().starts_with("data:image/"))
                    out += "<img alt=\"\" src=\"" + escaped(image.get_ref<const std::string&>()) +
                           "\">";
            }
        }

        // Gathered from correct options, "correctValue" and "correctAnswers", in that order.
        // Entries are already HTML when added, so they are written below without further escaping.
        // A correct second option "Paris" becomes "B. Paris".
        std::vector<std::string> answers;
        auto options = objectsOf(q, "options");
        if (!options.empty()) {
            out += "<ol type=\"A\">";
            for (std::size_t k = 0; k < options.size(); ++k) {
                std::string label = rich(textOrEmpty(*options[k], "label"));
                out += "<li>" + label + "</li>";
                if (json::boolean(*options[k], "isCorrect") == true)
                    answers.push_back(answerLetter(k) + ". " + label);
            }
            out += "</ol>";
        }
        // Escaped rather than passed through rich, so an answer that is itself a tag, such as
        // "<b>", shows as typed.
        if (const Json* value = json::member(settings, "correctValue"))
            answers.push_back(escaped(answerText(*value)));
        if (const Json* list = json::array(settings, "correctAnswers")) {
            // The whole list becomes one entry, escaped once after joining: 1, "two" and 2.5 give
            // "1, two, 2.5".
            std::string joined;
            bool first = true;
            for (const auto& value : *list) {
                joined += (first ? "" : ", ") + answerText(value);
                first = false;
            }
            answers.push_back(escaped(joined));
        }

        auto explanation = json::string(settings, "explanation");
        // "feedback" is read only when "explanation" is missing.
        if (!explanation)
            explanation = json::string(settings, "feedback");
        if (explanation || !answers.empty()) {
            out += "<details><summary>Show answer</summary>";
            if (!answers.empty()) {
                out += "<div class=\"ans\">";
                for (std::size_t a = 0; a < answers.size(); ++a)
                    out += (a ? "<br>" : "") + answers[a];
                out += "</div>";
            }
            if (explanation && !explanation->empty())
                out += "<div>" + rich(*explanation) + "</div>";
            out += "</details>";
        }
        out += "</div>";
    }
    return out;
}

} // namespace tolvane
