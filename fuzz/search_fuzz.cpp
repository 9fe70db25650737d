// Feeds member text to the search of what is saved, and saved text to its
// readers. An input is up to three pieces (see fuzz_input.hpp):
//   1. a query, as typed: the engine must take whatever expression it makes,
//      and the page must mark exactly the matches it gives, escaped;
//   2. a saved topic's JSON: the index's streaming reader must find the very
//      posts the app's own JSON reader finds;
//   3. a post's HTML: its text holds none of the index's marks.
#include "courses/course_store.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "fuzz_input.hpp"
#include "offline/offline_pages.hpp"
#include "search/page_text.hpp"
#include "search/query.hpp"
#include "search/search_index.hpp"
#include "search/sqlite.hpp"
#include "search/topic_text.hpp"
#include "support/encoding.hpp"

using namespace tolvane;
using namespace tolvane::fuzzing;

namespace {

// Constant answers, with no course being saved, so that a search page depends on the query and the
// store alone.
struct Facts final : OfflinePages::Context {
    bool memberSignedIn() const override { return true; }
    bool networkUp() const override { return false; }
    std::optional<OfflinePages::Saving> courseBeingSaved() const override { return {}; }
};

// A store of a few topics and a lesson, indexed, with its pages.
struct World {
    // The loop also serves as the clock of the store and the pages, so it has to be declared
    // before both. The statement comes after its engine and is therefore finalized before the
    // database closes.
    testing::TempFolder folder;
    testing::MemorySecretStore keychain;
    Secrets secrets{keychain};
    testing::TestLoop loop;
    Store store{secrets, loop, folder.path};
    SearchIndex index{store, secrets, loop};
    Facts facts;
    OfflinePages pages{store, CourseStore(store), index, loop, DateTexts("en_US", "UTC"), facts};
    sqlite::Database engine = sqlite::Database::inMemory();
    sqlite::Statement match;

    World() {
        // Between them the posts hold accents, entities, quotes, an apostrophe, an asterisk and
        // the words OR and NEAR, which mean something to the engine when they stand bare in a
        // query.
        const char* posts[] = {
            "<p>The <b>tide</b> tables of the Solent: high water, low water.</p>",
            "<p>Café &amp; crème brûlée; \"quoted\" &lt;b&gt;not bold&lt;/b&gt; OR NEAR</p>",
            "<p>Naïve pilots can't read 3.8 m ranges*</p>",
        };
        // Each topic pairs two posts: id 1 takes texts 0 and 2, id 2 takes text 1 twice, id 3
        // takes texts 2 and 0. The first post has only a name and the second only a username.
        for (int id = 1; id <= 3; ++id) {
            Json topic{
                {"post_stream",
                 {{"posts",
                   {{{"name", "Ada"}, {"post_number", 1}, {"cooked", posts[id - 1]}},
                    {{"username", "bob"}, {"post_number", 2}, {"cooked", posts[3 - id]}}}}}}};
            // The title holds a raw ampersand, quotes and angle brackets, as in Tide & "pilots"
            // <1>, so a page that left out the escaping would show it as markup.
            store.save(id, "Tide & \"pilots\" <" + std::to_string(id) + ">", 2, "Navigation",
                       json::dump(topic));
        }
        CourseStore courses(store);
        SavedCourse course{"c1",       "Harbour pilotage", std::nullopt, {},
                           loop.now(), loop.now(),         true};
        course.parts.push_back({"Part", {{"l1", "Tides and the tide table", "lesson", true}}});
        // The lesson repeats the first post's text, so a word such as Solent stands in topics and
        // in a course alike.
        courses.setItem("c1", "l1",
                        Json{{"lessonLanguages", {{{"locale", "en"}, {"content", posts[0]}}}}});
        courses.setCourse(course);
        // The index works on the loop, so it is run until idle here; otherwise the first queries
        // would meet an unfinished index.
        index.start();
        loop.runUntilIdle();
        // A database apart from the index's, used only to learn whether an expression parses. What
        // its single row matches does not matter.
        engine.exec("CREATE VIRTUAL TABLE t USING fts5(a, b, tokenize = 'porter unicode61 "
                    "remove_diacritics 2'); INSERT INTO t VALUES('tide tables', 'x');");
        match = engine.prepare("SELECT count(*) FROM t WHERE t MATCH ?1");
    }
};

// Built once and shared by all inputs, the prepared statement included.
World& world() {
    static World w;
    return w;
}

// Moves on by one byte after a find, so overlapping finds count: "aa" is found twice in "aaa". The
// tags and marks counted below do not overlap themselves, and "<mark>" is not found within
// "</mark>".
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Marks in pairs, never nested, never empty.
void checkMarked(std::string_view text) {
    // Compares three bytes at every position, so it relies on both marks being three bytes long.
    // That also keeps the look past a start mark in range: the match proves that at + 3 is at most
    // the text's size.
    bool open = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.substr(at, 3) == search::markStart) {
            if (open)
                fail("a mark inside a mark");
            open = true;
            if (text.substr(at + 3, 3) == search::markEnd)
                fail("an empty mark");
        } else if (text.substr(at, 3) == search::markEnd) {
            if (!open)
                fail("a mark that ends without beginning");
            open = false;
        }
    }
    if (open)
        fail("a mark that never ends");
}

// The posts as the topic page reads them, from the app's own JSON tree.
std::optional<std::vector<search::SavedPost>> postsByTree(std::string_view text) {
    auto topic = json::parseObject(text);
    // Text that is no JSON object gives no value, while an object without a list of posts gives an
    // empty list. The comparison with the streaming reader tells the two apart.
    if (!topic)
        return std::nullopt;
    std::vector<search::SavedPost> out;
    const Json* stream = json::object(*topic, "post_stream");
    const Json* posts = stream ? json::arrayOfObjects(*stream, "posts") : nullptr;
    if (!posts)
        return out;
    // A post without a number takes its place in the list, counted before it is added: the third
    // such post gets 3. Missing strings become empty ones.
    for (const auto& post : *posts)
        out.push_back({json::integer(post, "post_number").value_or(std::int64_t(out.size()) + 1),
                       json::string(post, "name").value_or(""),
                       json::string(post, "username").value_or(""),
                       json::string(post, "cooked").value_or("")});
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& w = world();
    const auto parts = pieces(text(data, size));

    // There is a first piece even for an empty input, since pieces() returns at least one.
    const auto query = parts[0];
    const auto terms = search::parseQuery(query);
    std::size_t words = 0;
    for (const auto& term : terms) {
        if (term.words.empty())
            fail("a term without words");
        // Words are counted across all terms, because the limit is on the whole query. The
        // characters refused here are syntax in an FTS5 expression: tide* would ask for a prefix
        // instead of a word.
        for (const auto& word : term.words) {
            ++words;
            if (word.empty() || word.find_first_of("\"*^:(){}+-") != std::string::npos)
                fail("a word that holds a mark of the engine's syntax");
        }
    }
    if (words > search::maxWords)
        fail("more words than are kept");
    if (!terms.empty()) {
        // FTS5 parses the expression when the statement is stepped, not when it is bound, so both
        // calls belong in the try block.
        try {
            w.match.bind(1, search::matchExpression(terms));
            w.match.step();
            // SQLite refuses to bind a statement that was stepped and not reset, and the next
            // input uses this same one.
            w.match.reset();
        } catch (const sqlite::Error&) {
            fail("an expression the engine cannot read");
        }
    }

    const auto results = w.index.search(query);
    // The equality catches both mistakes: results although there are no terms, and no results
    // although there are some.
    if (results.has_value() == terms.empty())
        fail("a search without terms, or terms without a search");
    // Adds up the start marks in topic titles, snippets and course items, to be compared with the
    // tags on the page. End marks need no sum of their own, since checkMarked has shown that they
    // come in pairs.
    std::size_t marks = 0;
    if (results) {
        for (const auto& topic : results->topics) {
            checkMarked(topic.title);
            marks += count(topic.title, search::markStart);
            for (const auto& post : topic.posts) {
                checkMarked(post.snippet);
                marks += count(post.snippet, search::markStart);
            }
        }
        for (const auto& course : results->courses)
            for (const auto& item : course.items) {
                checkMarked(item.title);
                checkMarked(item.snippet);
                marks +=
                    count(item.title, search::markStart) + count(item.snippet, search::markStart);
            }
    }
    const auto page = w.pages.searchPage(query);
    if (!isValidUtf8(page))
        fail("a page that is not UTF-8");
    // This also covers a query that contains "<mark>" itself: unless the page escapes it, there is
    // one tag too many.
    if (count(page, "<mark>") != marks || count(page, "</mark>") != marks)
        fail("marks on the page that are not the index's");
    // (The member's own query may hold them; the form shows it as it is.)
    const bool typed = query.find(search::markStart) != std::string_view::npos ||
                       query.find(search::markEnd) != std::string_view::npos;
    if (!typed && (page.find(search::markStart) != std::string::npos ||
                   page.find(search::markEnd) != std::string::npos))
        fail("a mark character left on the page");
    // Holds only as long as the page's own frame uses neither tag; adding a script or an image to
    // it would make every input fail here.
    if (count(page, "<script") || count(page, "<img"))
        fail("site text or the query as markup");

    if (parts.size() > 1 && search::savedPosts(parts[1]) != postsByTree(parts[1]))
        fail("the streaming reader and the app's reader disagree about a topic");

    if (parts.size() > 2) {
        const auto text = search::textOfHtml(parts[2]);
        if (text.find(search::markStart) != std::string::npos ||
            text.find(search::markEnd) != std::string::npos)
            fail("a mark character in page text");
        // Broken HTML may give broken text; the promise is only that valid UTF-8 stays valid.
        if (isValidUtf8(parts[2]) && !isValidUtf8(text))
            fail("page text that is not UTF-8 from HTML that is");
    }
    return 0;
}
