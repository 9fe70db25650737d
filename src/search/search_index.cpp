#include "search/search_index.hpp"

#include "courses/course_store.hpp"
#include "search/page_text.hpp"
#include "search/query.hpp"
#include "search/tokens.hpp"
#include "search/topic_text.hpp"

#include <algorithm>
#include <charconv>

namespace tolvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One row per post and per course item. Its place in the store and the link
// it opens are in `entries`; its words in `texts`, under the same rowid. A
// row is removed from `entries` at once, which takes it out of every result;
// its words, whose removal costs as much as writing them, follow on idle
// turns of the loop.
constexpr const char* schema =
    "PRAGMA temp_store = MEMORY;"
    // Ids are never reused: a row's words may outlive its entry for a while.
    "CREATE TABLE entries(id INTEGER PRIMARY KEY AUTOINCREMENT, doc TEXT NOT NULL, topic INTEGER,"
    " post INTEGER, course TEXT, item TEXT, who TEXT, digest INTEGER NOT NULL);"
    "CREATE INDEX entries_doc ON entries(doc);"
    "CREATE VIRTUAL TABLE texts USING fts5(title, place, author, body,"
    " tokenize = 'porter unicode61 remove_diacritics 2');"
    // Words in a title count most, then the category or course.
    "INSERT INTO texts(texts, rank) VALUES('rank', 'bm25(4.0, 1.5, 1.0, 1.0)');"
    // Segments are never merged while rows are written: a merge can hold the
    // loop for many milliseconds at once. They are merged afterwards, a few
    // pages a turn (see slice()), once sixteen have gathered: a full build's
    // two dozen then take one pass. A flush writes half a megabyte at most.
    "INSERT INTO texts(texts, rank) VALUES('automerge', 0);"
    "INSERT INTO texts(texts, rank) VALUES('usermerge', 16);"
    "INSERT INTO texts(texts, rank) VALUES('crisismerge', 1000);"
    "INSERT INTO texts(texts, rank) VALUES('hashsize', 524288);";

// The pages one merge step writes at most; a step writes at least the whole
// list of one word, which for the commonest words is most of a step's time.
constexpr int mergePages = 4;
// The words of the snippet under each hit.
constexpr std::size_t snippetTokens = 24;

// A topic's blob name ("t-123") as its id.
std::optional<std::int64_t> topicOf(std::string_view name) {
    if (!name.starts_with("t-"))
        return std::nullopt;
    const auto digits = name.substr(2);
    std::int64_t id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size() ||
        Store::topicName(id) != name)
        return std::nullopt;
    return id;
}

// A course blob's name split into its course prefix ("c-ID-") and the rest
// ("index", "i-ITEM"); course ids in names never hold "-".
std::optional<std::pair<std::string, std::string_view>> courseOf(std::string_view name) {
    if (!name.starts_with("c-"))
        return std::nullopt;
    const auto dash = name.find('-', 2);
    if (dash == std::string_view::npos)
        return std::nullopt;
    return std::pair{std::string(name.substr(0, dash + 1)), name.substr(dash + 1)};
}

// The first name after every name that begins with `prefix`.
std::string pastPrefix(std::string_view prefix) {
    std::string end(prefix);
    while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF)
        end.pop_back();
    if (!end.empty())
        end.back() = char(static_cast<unsigned char>(end.back()) + 1);
    return end;
}

// What a row holds, in 64 bits: a document saved again keeps the rows whose
// digest and place are unchanged, and only the others are written.
std::int64_t digestOf(std::string_view title, std::string_view place, std::string_view author,
                      std::string_view body, std::string_view who) {
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (auto part : {title, place, author, body, who}) {
        for (unsigned char c : part)
            digest = (digest ^ c) * 0x100000001b3ull;
        digest = (digest ^ 0xFF) * 0x100000001b3ull; // no byte of UTF-8 text
    }
    return std::int64_t(digest);
}

std::string textMember(const Json& object, std::string_view key) {
    return json::string(object, key).value_or("");
}

void appendText(std::string& to, std::string_view text) {
    if (text.empty())
        return;
    if (!to.empty())
        to += ' ';
    to += text;
}

} // namespace

struct SearchIndex::Db {
    sqlite::Database db = sqlite::Database::inMemory();
    // Made after `db` and so dropped before it.
    sqlite::Statement insertEntry, insertText, idsOf, idsFrom, deleteText, deleteEntries,
        deleteEntriesFrom, ranked, entry, content, merge, rowsOf, deleteEntry, firstPost;
    std::optional<search::Tokenizer> tokenizer;

    Db() {
        db.exec(schema);
        insertEntry = db.prepare("INSERT INTO entries(doc, topic, post, course, item, who, digest)"
                                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        rowsOf = db.prepare("SELECT id, post, digest FROM entries WHERE doc = ?1");
        deleteEntry = db.prepare("DELETE FROM entries WHERE id = ?1");
        insertText = db.prepare(
            "INSERT INTO texts(rowid, title, place, author, body) VALUES(?1, ?2, ?3, ?4, ?5)");
        idsOf = db.prepare("SELECT id FROM entries WHERE doc = ?1");
        idsFrom = db.prepare("SELECT id FROM entries WHERE doc >= ?1 AND doc < ?2");
        deleteText = db.prepare("DELETE FROM texts WHERE rowid = ?1");
        deleteEntries = db.prepare("DELETE FROM entries WHERE doc = ?1");
        deleteEntriesFrom = db.prepare("DELETE FROM entries WHERE doc >= ?1 AND doc < ?2");
        ranked = db.prepare("SELECT rowid FROM texts WHERE texts MATCH ?1 ORDER BY rank LIMIT " +
                            std::to_string(rankedRows));
        entry = db.prepare("SELECT doc, topic, post, course, item, who FROM entries WHERE id = ?1");
        content = db.prepare("SELECT title, body FROM texts WHERE rowid = ?1");
        firstPost = db.prepare("SELECT id, post, who FROM entries WHERE doc = ?1 ORDER BY post"
                               " LIMIT 1");
        merge = db.prepare("INSERT INTO texts(texts, rank) VALUES('merge', " +
                           std::to_string(mergePages) + ")");
        tokenizer.emplace(db);
    }

    // The ids `ids` selects, as bound.
    static std::vector<std::int64_t> ids(sqlite::Statement& ids) {
        std::vector<std::int64_t> found;
        while (ids.step())
            found.push_back(ids.integer(0));
        ids.reset();
        return found;
    }
};

SearchIndex::SearchIndex(Store& store, Secrets& secrets, EventLoop& loop)
    : store_(store), loop_(loop),
      storeChanges_(store.onChange([this](const Store::Change& change) { changed(change); })),
      keychainOpens_(secrets.onAvailable([this, &loop] {
          // On a later turn: the store hears of the keychain from the same event.
          loop.post(lifetime_.guard([this] {
              if (started_ && !enumerated_)
                  enumerate();
          }));
      })) {}

SearchIndex::~SearchIndex() = default;

void SearchIndex::start() {
    if (started_)
        return;
    started_ = true;
    enumerate();
}

SearchIndex::Status SearchIndex::status() const {
    if (!enumerated_)
        return locked_ ? Status::locked : Status::building;
    return queued_.empty() && !pending_ ? Status::ready : Status::building;
}

bool SearchIndex::enumerate() {
    if (enumerated_)
        return true;
    if (!store_.available()) {
        locked_ = true;
        return false;
    }
    locked_ = false;
    try {
        db_ = std::make_unique<Db>();
    } catch (const sqlite::Error&) {
        return false; // no index this run: searches find nothing
    }
    enumerated_ = true;
    // Newest topics first, so that a search during the build finds them.
    for (const auto& entry : store_.entries())
        enqueue(Store::topicName(entry.id));
    CourseStore courses(store_);
    for (const auto& id : courses.savedIds()) {
        if (auto course = courses.course(id))
            courseRecorded(CourseStore::coursePrefix(course->id), *course);
    }
    return true;
}

void SearchIndex::enqueue(const std::string& doc) {
    if (queued_.insert(doc).second)
        queue_.push_back(doc);
    schedule();
}

void SearchIndex::unqueue(std::string_view doc) {
    if (auto it = queued_.find(doc); it != queued_.end())
        queued_.erase(it);
    if (pending_ && pending_->doc == doc)
        pending_.reset();
}

void SearchIndex::schedule() {
    if (sliceScheduled_ || (queued_.empty() && !pending_ && doomed_.empty() && !compacting_))
        return;
    sliceScheduled_ = true;
    loop_.postWhenIdle(lifetime_.guard([this] { slice(); }));
}

void SearchIndex::slice() {
    sliceScheduled_ = false;
    if (!db_)
        return;
    const auto started = SteadyClock::now();
    const auto withinBudget = [&] { return SteadyClock::now() - started < sliceBudget_; };
    try {
        if (pending_ || !queued_.empty()) {
            // The whole build is one transaction, so that the index writes
            // and merges its segments seldom. (A savepoint per slice would
            // make it write them at every slice.)
            if (!buildOpen_) {
                db_->db.exec("BEGIN");
                buildOpen_ = true;
            }
            // At least one step, however small the budget, so that the build ends.
            do {
                if (!pending_) {
                    takeNext();
                    continue;
                }
                if (pending_->next < pending_->rows.size())
                    insert(pending_->doc, pending_->rows[pending_->next++]);
                if (pending_->next >= pending_->rows.size())
                    pending_.reset();
            } while ((pending_ || !queued_.empty()) && withinBudget());
            if (!pending_ && queued_.empty()) {
                db_->db.exec("COMMIT");
                buildOpen_ = false;
                compacting_ = true;
            }
        } else if (!doomed_.empty()) {
            // Words of rows already out of every result.
            sqlite::Transaction transaction(db_->db);
            do {
                db_->deleteText.bind(1, doomed_.back()).run();
                doomed_.pop_back();
            } while (!doomed_.empty() && withinBudget());
            transaction.commit();
            compacting_ = true;
        } else if (compacting_) {
            // The segments written since the last merge, merged a few pages at
            // a time, one step a turn (a step costs a few milliseconds whatever
            // the budget); a step that changes nothing means they are merged.
            const auto before = db_->db.totalChanges();
            db_->merge.run();
            if (db_->db.totalChanges() - before < 2)
                compacting_ = false;
        }
    } catch (const std::exception&) {
        // The document at hand stays out of the index; the build goes on.
        if (pending_) {
            const auto doc = std::move(pending_->doc);
            pending_.reset();
            try {
                forget(doc);
            } catch (const std::exception&) {
            }
        }
        compacting_ = false;
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - started);
    ++slices_.count;
    slices_.total += took;
    slices_.longest = std::max(slices_.longest, took);
    schedule();
}

void SearchIndex::takeNext() {
    while (!queue_.empty()) {
        std::string doc = std::move(queue_.front());
        queue_.pop_front();
        auto it = queued_.find(doc);
        if (it == queued_.end())
            continue; // indexed or removed since it was queued
        queued_.erase(it);
        forget(doc);
        auto rows = rowsOf(doc);
        if (!rows.empty())
            pending_ = Pending{std::move(doc), std::move(rows), 0};
        return;
    }
}

std::vector<SearchIndex::Row> SearchIndex::rowsOf(const std::string& doc) {
    if (auto id = topicOf(doc)) {
        const auto data = store_.blob(doc);
        const auto posts = data ? search::savedPosts(*data) : std::nullopt;
        return posts ? topicRows(*id, *posts) : std::vector<Row>{};
    }
    auto info = items_.find(doc);
    if (info == items_.end())
        return {};
    const auto& recorded = info->second.info;
    if (auto item = CourseStore(store_).item(recorded.course, recorded.item)) {
        indexedItems_[doc] = recorded;
        return itemRows(recorded, *item);
    }
    return {};
}

std::vector<SearchIndex::Row> SearchIndex::topicRows(std::int64_t id,
                                                     const std::vector<search::SavedPost>& posts) {
    std::vector<Row> rows;
    const auto entry = store_.entry(id);
    if (!entry)
        return rows;
    Row head;
    head.title = search::textOfTitle(entry->title);
    head.place = search::textOfTitle(entry->group.value_or(""));
    head.isTopic = true;
    head.topic = id;
    if (posts.empty()) {
        rows.push_back(std::move(head));
        return rows;
    }
    rows.reserve(posts.size());
    for (const auto& post : posts) {
        Row row = head;
        row.who = !post.name.empty()       ? post.name
                  : !post.username.empty() ? post.username
                                           : "Member";
        appendText(row.author, post.name);
        appendText(row.author, post.username);
        row.body = search::textOfHtml(post.cooked);
        row.post = post.number;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<SearchIndex::Row> SearchIndex::itemRows(const ItemInfo& info, const Json& item) {
    Row row;
    row.title = info.title;
    row.place = info.courseTitle;
    row.course = info.course;
    row.item = info.item;
    std::string text;
    if (info.kind == "lesson") {
        // The language the lesson page shows: English, else the first.
        const Json* languages = json::arrayOfObjects(item, "lessonLanguages");
        const Json* shown = nullptr;
        if (languages && !languages->empty()) {
            shown = &languages->front();
            for (const auto& language : *languages)
                if (json::string(language, "locale") == "en") {
                    shown = &language;
                    break;
                }
        }
        const auto content = shown ? textMember(*shown, "content") : std::string();
        const auto note = textMember(item, "note");
        appendText(text, search::textOfHtml(content));
        if (note != content)
            appendText(text, search::textOfHtml(note));
    } else {
        // What the practice page shows before an answer is asked for.
        appendText(text, search::textOfHtml(textMember(item, "description")));
        if (const Json* questions = json::arrayOfObjects(item, "questions")) {
            for (const auto& question : *questions) {
                auto title = json::string(question, "title");
                appendText(text,
                           search::textOfHtml(title ? *title : textMember(question, "question")));
                if (const Json* settings = json::object(question, "settings"))
                    appendText(text, search::textOfHtml(textMember(*settings, "description")));
                if (const Json* options = json::arrayOfObjects(question, "options"))
                    for (const auto& option : *options)
                        appendText(text, search::textOfHtml(textMember(option, "label")));
            }
        }
    }
    row.body = std::move(text);
    return {std::move(row)};
}

void SearchIndex::insert(const std::string& doc, const Row& row) {
    auto& entry = db_->insertEntry.bind(1, doc);
    if (row.isTopic)
        entry.bind(2, row.topic).bind(3, row.post);
    else
        entry.bind(4, row.course).bind(5, row.item);
    entry.bind(6, row.who)
        .bind(7, digestOf(row.title, row.place, row.author, row.body, row.who))
        .run();
    const auto id = db_->db.lastInsertRowid();
    db_->insertText.bind(1, id)
        .bind(2, row.title)
        .bind(3, row.place)
        .bind(4, row.author)
        .bind(5, row.body)
        .run();
}

void SearchIndex::indexNow(const std::string& doc, const std::vector<Row>& rows) {
    unqueue(doc);
    // A topic saved again mostly holds the posts it held: those rows stay,
    // and only new or changed posts are written.
    std::multimap<std::pair<std::int64_t, std::int64_t>, std::int64_t> kept;
    auto& existing = db_->rowsOf.bind(1, doc);
    while (existing.step())
        kept.emplace(std::pair{existing.integer(1), existing.integer(2)}, existing.integer(0));
    existing.reset();

    sqlite::Transaction transaction(db_->db);
    for (const auto& row : rows) {
        const auto digest = digestOf(row.title, row.place, row.author, row.body, row.who);
        if (auto same = kept.find({row.post, digest}); same != kept.end())
            kept.erase(same);
        else
            insert(doc, row);
    }
    for (const auto& [key, id] : kept) {
        db_->deleteEntry.bind(1, id).run();
        doomed_.push_back(id);
    }
    transaction.commit();
    compacting_ = true;
    schedule();
}

void SearchIndex::forget(std::string_view doc) {
    db_->idsOf.bind(1, doc);
    for (auto id : Db::ids(db_->idsOf))
        doomed_.push_back(id);
    db_->deleteEntries.bind(1, doc).run();
}

void SearchIndex::forgetPrefix(std::string_view prefix) {
    const auto end = pastPrefix(prefix);
    for (auto it = queued_.lower_bound(prefix); it != queued_.end() && it->starts_with(prefix);)
        it = queued_.erase(it);
    if (pending_ && pending_->doc.starts_with(prefix))
        pending_.reset();
    sqlite::Transaction transaction(db_->db);
    db_->idsFrom.bind(1, prefix).bind(2, end);
    for (auto id : Db::ids(db_->idsFrom))
        doomed_.push_back(id);
    db_->deleteEntriesFrom.bind(1, prefix).bind(2, end).run();
    transaction.commit();
}

void SearchIndex::courseRecorded(const std::string& prefix, const SavedCourse& course) {
    std::erase_if(items_, [&](const auto& item) { return item.first.starts_with(prefix); });
    for (const auto& item : course.items()) {
        const auto name = CourseStore::itemName(course.id, item.id);
        ItemInfo info{course.id, item.id, item.title, item.kind, course.title};
        if (!items_.emplace(name, RecordedItem{info, prefix, item.saved}).second)
            continue; // the first item of an id is the one its pages open
        // Saved items that are not yet indexed, or under other titles.
        auto indexed = indexedItems_.find(name);
        if (item.saved && (indexed == indexedItems_.end() || indexed->second != info))
            enqueue(name);
    }
    courses_[prefix] = course;
}

void SearchIndex::reset() {
    buildOpen_ = false;
    compacting_ = false;
    doomed_.clear();
    queue_.clear();
    queued_.clear();
    pending_.reset();
    courses_.clear();
    items_.clear();
    indexedItems_.clear();
    // A new database rather than deleting every row: the old one's memory is
    // given back at once.
    db_.reset();
    try {
        db_ = std::make_unique<Db>();
    } catch (const sqlite::Error&) {
        enumerated_ = false; // the next search tries again
    }
}

void SearchIndex::changed(const Store::Change& change) {
    // Before the build has begun, the store is read whole when it does.
    if (!enumerated_ || !db_)
        return;
    using Kind = Store::Change::Kind;
    const std::string name(change.name);
    try {
        switch (change.kind) {
        case Kind::wiped:
            reset();
            return;
        case Kind::removedAll:
            forgetPrefix(name);
            compacting_ = true;
            schedule();
            if (auto course = courseOf(name); course && course->first == name)
                courses_.erase(name);
            std::erase_if(items_, [&](const auto& item) { return item.first.starts_with(name); });
            std::erase_if(indexedItems_,
                          [&](const auto& item) { return item.first.starts_with(name); });
            return;
        case Kind::removed: {
            unqueue(name);
            sqlite::Transaction transaction(db_->db);
            forget(name);
            transaction.commit();
            compacting_ = true;
            schedule();
            indexedItems_.erase(name);
            if (auto course = courseOf(name); course && course->second == "index")
                courses_.erase(course->first);
            return;
        }
        case Kind::written:
            break;
        }
        if (auto id = topicOf(name)) {
            const auto posts = search::savedPosts(change.data);
            indexNow(name, posts ? topicRows(*id, *posts) : std::vector<Row>{});
            return;
        }
        auto course = courseOf(name);
        if (!course)
            return;
        if (course->second == "index") {
            auto json = json::parse(change.data);
            if (auto record = json ? savedCourseFromJson(*json) : std::nullopt)
                courseRecorded(course->first, *record);
            return;
        }
        // An item its course's record does not name yet is indexed once the
        // record that names it is written.
        if (auto recorded = items_.find(name); recorded != items_.end()) {
            const auto& info = recorded->second.info;
            auto item = json::parseObject(change.data);
            indexedItems_[name] = info;
            indexNow(name, item ? itemRows(info, *item) : std::vector<Row>{});
        }
    } catch (const std::exception&) {
        // This change is missed; the document's next save puts it right.
    }
}

std::optional<SearchIndex::Results> SearchIndex::search(std::string_view query) {
    const auto terms = search::parseQuery(query);
    if (terms.empty())
        return std::nullopt;
    start();
    if (!enumerated_)
        enumerate();
    Results empty;
    empty.status = status();
    if (!db_ || !enumerated_)
        return empty;
    // The expression is made to be readable; should the engine still refuse
    // it, the words alone are asked for.
    for (const auto& asked : {terms, search::plainWords(terms)}) {
        try {
            auto found = results(asked);
            found.status = status();
            return found;
        } catch (const std::exception&) {
        }
    }
    return empty;
}

SearchIndex::Results SearchIndex::results(const std::vector<search::Term>& terms) {
    const auto expression = search::matchExpression(terms);
    struct Ranked {
        std::int64_t rowid;
        std::string doc;
        bool isTopic;
        std::int64_t topic, post;
        std::string course, item, who;
    };
    std::vector<Ranked> ranked;
    auto& rank = db_->ranked;
    rank.bind(1, expression);
    std::vector<std::int64_t> rowids;
    while (rank.step())
        rowids.push_back(rank.integer(0));
    rank.reset();
    for (auto rowid : rowids) {
        auto& entry = db_->entry;
        entry.bind(1, rowid);
        if (entry.step())
            ranked.push_back({rowid, std::string(entry.text(0)), !entry.isNull(1), entry.integer(1),
                              entry.integer(2), std::string(entry.text(3)),
                              std::string(entry.text(4)), std::string(entry.text(5))});
        entry.reset();
    }

    Results out;
    // The shown hits, in rank order, each with where its marked texts go.
    struct Shown {
        std::int64_t rowid;
        std::string* title;
        std::string* snippet;
        std::string* author;
    };
    std::vector<Shown> shown;
    std::map<std::int64_t, std::size_t> topicAt;
    std::map<std::string, std::size_t> courseAt;
    bool firstSeen = false;
    const Date now = loop_.now();
    // Pointers into the vectors below are taken once they are complete.
    struct Pick {
        std::int64_t rowid;
        bool topic;
        std::size_t group, hit;
    };
    std::vector<Pick> picks;
    for (const auto& row : ranked) {
        if (row.isTopic) {
            auto at = topicAt.find(row.topic);
            if (at == topicAt.end()) {
                if (out.topics.size() == maxTopics)
                    continue;
                at = topicAt.emplace(row.topic, out.topics.size()).first;
                // Marked from the best post below; as stored should that fail.
                const auto entry = store_.entry(row.topic);
                out.topics.push_back(TopicHits{
                    row.topic,
                    entry ? search::textOfTitle(entry->title) : std::string(),
                    entry ? search::textOfTitle(entry->group.value_or("")) : std::string(),
                    {}});
            }
            auto& topic = out.topics[at->second];
            // A few more than are shown: those whose own text matches are
            // chosen below, once marked.
            if (topic.posts.size() == postsPerTopic + 2)
                continue;
            topic.posts.push_back(PostHit{row.post, row.who, {}});
            picks.push_back({row.rowid, true, at->second, topic.posts.size() - 1});
            if (!firstSeen)
                firstSeen = true;
            continue;
        }
        // Only what the course's pages would open: a saved item of a course
        // still confirmed in the member's plan.
        auto recorded = items_.find(row.doc);
        if (recorded == items_.end() || !recorded->second.saved)
            continue;
        auto course = courses_.find(recorded->second.prefix);
        if (course == courses_.end() || !course->second.usable(now))
            continue;
        const auto& item = recorded->second.info;
        auto at = courseAt.find(row.course);
        if (at == courseAt.end()) {
            if (out.courses.size() == maxCourses)
                continue;
            at = courseAt.emplace(row.course, out.courses.size()).first;
            out.courses.push_back(CourseHits{row.course, course->second.title, {}});
        }
        auto& hits = out.courses[at->second];
        if (hits.items.size() == itemsPerCourse)
            continue;
        hits.items.push_back(ItemHit{row.item, item.title, item.kind, {}});
        picks.push_back({row.rowid, false, at->second, hits.items.size() - 1});
        if (!firstSeen) {
            firstSeen = true;
            out.coursesFirst = true;
        }
    }
    for (const auto& pick : picks) {
        if (pick.topic) {
            auto& topic = out.topics[pick.group];
            // The topic's title and category come with its best post.
            const bool best = pick.hit == 0;
            auto& post = topic.posts[pick.hit];
            shown.push_back(
                {pick.rowid, best ? &topic.title : nullptr, &post.snippet, &post.author});
        } else {
            auto& item = out.courses[pick.group].items[pick.hit];
            shown.push_back({pick.rowid, &item.title, &item.snippet, nullptr});
        }
    }
    if (shown.empty())
        return out;

    // Marked with the index's own tokenizer, so that exactly the words it
    // matched are marked: the query's terms as token forms first.
    search::TermForms forms;
    for (const auto& term : terms) {
        std::string words;
        for (const auto& word : term.words)
            words += word + " ";
        forms.push_back(db_->tokenizer->query(words));
    }
    auto& content = db_->content;
    for (const auto& hit : shown) {
        content.bind(1, hit.rowid);
        if (content.step()) {
            if (hit.title) {
                const auto title = content.text(0);
                *hit.title = search::marked(title, db_->tokenizer->document(title), forms);
            }
            const auto body = content.text(1);
            *hit.snippet =
                search::snippet(body, db_->tokenizer->document(body), forms, snippetTokens);
        }
        content.reset();
        if (hit.author)
            *hit.author = search::marked(*hit.author, db_->tokenizer->document(*hit.author), forms);
    }

    // A post is named for its own words or its author's name. Posts that hold none (the topic's
    // title matched) give way to those that do; when none does, the topic
    // is shown at its first post.
    const auto hasMark = [](const PostHit& post) {
        return post.snippet.find(search::markStart) != std::string::npos ||
               post.author.find(search::markStart) != std::string::npos;
    };
    for (auto& topic : out.topics) {
        std::erase_if(topic.posts, [&](const PostHit& post) { return !hasMark(post); });
        if (topic.posts.size() > postsPerTopic)
            topic.posts.resize(postsPerTopic);
        if (topic.posts.empty()) {
            auto& first = db_->firstPost.bind(1, Store::topicName(topic.id));
            if (first.step()) {
                PostHit post{first.integer(1), std::string(first.text(2)), {}};
                const auto id = first.integer(0);
                first.reset();
                content.bind(1, id);
                if (content.step()) {
                    const auto body = content.text(1);
                    post.snippet =
                        search::snippet(body, db_->tokenizer->document(body), forms, snippetTokens);
                }
                content.reset();
                topic.posts.push_back(std::move(post));
            }
            first.reset();
        }
    }
    return out;
}

} // namespace tolvane
