#pragma once
#include "courses/course_records.hpp"
#include "courses/course_store.hpp"
#include "offline/date_texts.hpp"
#include "platform/scheme_response.hpp"
#include "search/search_index.hpp"
#include "storage/store.hpp"
#include "support/event_loop.hpp"
#include "support/json.hpp"
#include "support/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The pages of the app's own "tqoffline" scheme: saved topics, saved courses,
// lessons and practice sets, built from the encrypted store on every request
// and wrapped in one frame with the built-in style sheet. Knows nothing of the
// web view; the platform's scheme handler hands it addresses and passes the
// answers on.
//
// The app owns one instance. The saved-courses page reads the app's state
// through a `Context` as it is built; a page already shown does not follow
// later changes.
class OfflinePages {
public:
    // The course now being saved: its title, items saved so far, items in all.
    struct Saving {
        std::string title;
        std::int64_t done = 0;
        std::int64_t total = 0;
    };

    // What the pages show of the app's state. Its owner keeps that state;
    // the pages only ask, as each page is built.
    class Context {
    public:
        virtual bool memberSignedIn() const = 0;
        virtual bool networkUp() const = 0;
        virtual std::optional<Saving> courseBeingSaved() const = 0;

    protected:
        ~Context() = default;
    };

    OfflinePages(Store& store, CourseStore courses, SearchIndex& search, const Clock& clock,
                 DateTexts dates, const Context& context);
    OfflinePages(const OfflinePages&) = delete;
    OfflinePages& operator=(const OfflinePages&) = delete;

    // A one-line status for the saved-courses page: the last command's outcome.
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message) { message_ = std::move(message); }

    // The whole answer to one address: status 200 with the page as UTF-8.
    SchemeResponse respond(const Url& url);
    // Every address gets an answer, or the web view would wait for one for
    // ever: characters a browser leaves in an address ("|", "[", "^", ...)
    // are percent-encoded before it is read, and text that still is no
    // address gets the saved-topics list, as an unknown host does.
    SchemeResponse respond(std::string_view address);
    // The framed page that an address asks for (hosts "topic", "courses",
    // "course", "search"; anything else is the saved-topics list).
    std::string pageFor(const Url& url);
    // A topic id from an address: an optional sign and decimal digits only;
    // anything else, or a number too large for 64 bits, reads as 0.
    static std::int64_t topicId(std::string_view text);

    // The page frame: document head with the escaped title, the brand style
    // sheet and its dark rules (lesson pages only), the built-in style sheet,
    // and `body` inserted as it is.
    std::string page(std::string_view title, std::string_view body, bool lessonCSS);
    static std::string_view style();
    // The rules of a style sheet written for a ".dark" class, restated without
    // the class, for use inside a dark-appearance media block.
    static std::string darkRules(std::string_view css);
    // Replaces &, <, > and " by their entities; apostrophes stay.
    static std::string escaped(std::string_view text);
    // The same, appended to `out`.
    static void appendEscaped(std::string& out, std::string_view text);
    // A link of this scheme: "tqoffline://" + path.
    static std::string link(std::string_view path);

    // Search of what is saved: the form, and the hits for `query`. The query
    // is kept as the member's last one until the store is wiped.
    std::string searchPage(std::string_view query);
    // The form that sends a query to the search page.
    static std::string searchForm(std::string_view query);
    // The search page's address for `query` ("" gives the empty form).
    static std::string searchLink(std::string_view query);
    const std::string& lastQuery() const { return lastQuery_; }

    // Saved topics.
    std::string homePage();
    std::string topicPage(std::int64_t id);

    // Saved courses.
    std::string coursesPage();
    std::string savedRow(const SavedCourse& course, bool busy);
    std::string coursePage(std::string_view id);
    std::string locked(const SavedCourse& course);

    // Lessons and practice sets.
    std::string itemPage(std::string_view courseId, std::string_view itemId);
    static std::string lessonBody(const Json& item);
    static std::string exerciseBody(const Json& item);
    // The text as it is when it holds an HTML tag, else escaped.
    static std::string rich(std::string_view text);

private:
    // The frame in two parts, for pages built straight into it rather than
    // copied into it: everything up to the body, with room kept for
    // `bodySize` bytes more, and what follows the body.
    std::string pageStart(std::string_view title, bool lessonCSS, std::size_t bodySize);
    static constexpr std::string_view pageEnd = "</main></body></html>";

    // Status 200 with the page and the fixed header fields.
    static SchemeResponse answer(std::string url, std::string page);
    // Saved topics are described as at least a minute old, never "now".
    std::string savedAgo(Date savedAt);

    // Hit texts of the index as HTML: the site's text escaped, the index's
    // marks made <mark> elements.
    static std::string marked(std::string_view text);
    std::string topicHits(const SearchIndex::TopicHits& topic);
    std::string courseHits(const SearchIndex::CourseHits& course);

    Store& store_;
    CourseStore courses_;
    SearchIndex& search_;
    const Clock& clock_;
    DateTexts dates_;
    const Context& context_;
    std::optional<std::string> message_;
    std::string lastQuery_;
    Store::Subscription wipes_; // last: dropped before anything it touches
};

} // namespace tolvane
