#pragma once
#include "courses/course_records.hpp"
#include "search/query.hpp"
#include "search/sqlite.hpp"
#include "search/topic_text.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/event_loop.hpp"
#include "support/json.hpp"
#include "support/lifetime.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A full-text index of what the offline store holds: saved topics (title,
// category, each post's author and text) and the items of saved courses
// (lesson text, practice questions and options, item and course titles).
//
// The index is an SQLite FTS5 table in a private in-memory database, made from
// the encrypted store: nothing of it is ever written to a file. It follows the
// store through the store's change events: a topic or course item saved,
// replaced or removed is in the index or out of it before the store's call
// returns, a wipe empties it, and while the keychain keeps the store's key
// away there is no index at all.
//
// Building it from a full store is work of a second or more, done on the
// app's one loop in slices of a few milliseconds, each given when the loop
// has nothing more urgent to do; a search while it builds answers from what
// is indexed so far and says so.
class SearchIndex {
public:
    enum class Status {
        locked,   // the store has no key: nothing can be read or indexed
        building, // part of the store is indexed; the rest follows
        ready,    // everything the store holds is indexed
    };
    struct PostHit {
        std::int64_t number = 0; // the post's number in the topic; 0 for a topic without posts
        std::string author;      // marked (see below)
        std::string snippet;     // marked
    };
    struct TopicHits {
        std::int64_t id = 0;
        std::string title; // marked
        std::string group;
        std::vector<PostHit> posts;
    };
    struct ItemHit {
        std::string id;
        std::string title; // marked
        std::string kind;  // "lesson" or "exercise"
        std::string snippet;
    };
    struct CourseHits {
        std::string id;
        std::string title;
        std::vector<ItemHit> items;
    };
    // The hits, best first, grouped by topic and by course. Marked texts are
    // plain text (not HTML) in which search::markStart and search::markEnd
    // surround each matched word. A topic's posts are those whose own text
    // or author matched; a topic found by its title alone shows its first.
    struct Results {
        Status status = Status::building;
        std::vector<TopicHits> topics;
        std::vector<CourseHits> courses;
        // The best hit of all is in a course.
        bool coursesFirst = false;
        bool empty() const { return topics.empty() && courses.empty(); }
    };

    static constexpr std::size_t maxTopics = 15;
    static constexpr std::size_t postsPerTopic = 3;
    static constexpr std::size_t maxCourses = 10;
    static constexpr std::size_t itemsPerCourse = 8;
    // How many of the best matches are grouped into results.
    static constexpr std::size_t rankedRows = 400;

    // How long the build works at most before it gives the loop a turn, and
    // how long its slices actually took.
    struct Slices {
        std::size_t count = 0;
        std::chrono::nanoseconds longest{0};
        std::chrono::nanoseconds total{0};
    };

    SearchIndex(Store& store, Secrets& secrets, EventLoop& loop);
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Starts the build when the store can be read; otherwise once the
    // keychain becomes available. Later calls do nothing more.
    void start();
    // Looks for `query` (see search::parseQuery); absent when the text holds
    // nothing to look for. Starts the build if nothing has yet. Never throws.
    std::optional<Results> search(std::string_view query);

    Status status() const;
    void setSliceBudget(std::chrono::nanoseconds budget) { sliceBudget_ = budget; }
    const Slices& slices() const { return slices_; }

private:
    struct Row {
        std::string title, place, author, body;
        std::string who; // the author as the hit names them
        bool isTopic = false;
        std::int64_t topic = 0, post = 0;
        std::string course, item;
    };
    // An item of a saved course, as the course's record names it.
    struct ItemInfo {
        std::string course, item, title, kind, courseTitle;
        bool operator==(const ItemInfo&) const = default;
    };
    // The same with what decides whether its page opens.
    struct RecordedItem {
        ItemInfo info;
        std::string prefix; // the course's, in store names
        bool saved = false;
    };
    // The database and the statements the index runs, prepared once.
    struct Db;
    // A document's rows still to be inserted by the build.
    struct Pending {
        std::string doc;
        std::vector<Row> rows;
        std::size_t next = 0;
    };

    bool enumerate();
    void changed(const Store::Change& change);
    void schedule();
    void slice();
    void takeNext();
    std::vector<Row> rowsOf(const std::string& doc);
    std::vector<Row> topicRows(std::int64_t id, const std::vector<search::SavedPost>& posts);
    std::vector<Row> itemRows(const ItemInfo& info, const Json& item);
    void indexNow(const std::string& doc, const std::vector<Row>& rows);
    void insert(const std::string& doc, const Row& row);
    void forget(std::string_view doc);
    void forgetPrefix(std::string_view prefix);
    void unqueue(std::string_view doc);
    void enqueue(const std::string& doc);
    void courseRecorded(const std::string& prefix, const SavedCourse& course);
    void reset();
    Results results(const std::vector<search::Term>& terms);

    Store& store_;
    EventLoop& loop_;
    std::unique_ptr<Db> db_;
    bool started_ = false;
    bool enumerated_ = false;
    bool locked_ = false;
    bool sliceScheduled_ = false;
    // The build's transaction is open; the build's segments are being merged.
    bool buildOpen_ = false;
    bool compacting_ = false;
    std::deque<std::string> queue_;
    std::set<std::string, std::less<>> queued_;
    std::optional<Pending> pending_;
    // Rows out of the index whose words are still to be deleted.
    std::vector<std::int64_t> doomed_;
    // Saved courses by their names' prefix, and their items by blob name.
    std::map<std::string, SavedCourse, std::less<>> courses_;
    std::map<std::string, RecordedItem, std::less<>> items_;
    // What each indexed item was indexed under.
    std::map<std::string, ItemInfo, std::less<>> indexedItems_;
    std::chrono::nanoseconds sliceBudget_ = std::chrono::milliseconds(4);
    Slices slices_;
    Lifetime lifetime_;
    Store::Subscription storeChanges_;
    Secrets::Subscription keychainOpens_;
};

} // namespace tolvane
