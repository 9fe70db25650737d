#pragma once
#include "courses/course_store.hpp"
#include "courses/media_pattern.hpp"
#include "courses/media_types.hpp"
#include "forum/forum.hpp"
#include "signin/app_error.hpp"
#include "storage/store.hpp"
#include "support/event_loop.hpp"
#include "support/json.hpp"
#include "support/shared.hpp"
#include "support/task.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

// Talks to the learning site about courses: refreshes the member's course list
// and saves whole courses, lessons and practice sets with their pictures and
// audio put inside, into the course store.
//
// Everything runs on the loop's one thread. An operation that waits for the
// network or a pause lets the others run meanwhile: `cancel` takes effect at
// the next item of a running save and `progress` can be read at any time.
class CourseSaver : public SharedInstance<CourseSaver> {
public:
    // The save under way: the course's title, items handled so far, all items.
    struct Progress {
        std::string title;
        int done = 0;
        int total = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    // Called after each change that the window shows; may not throw.
    using Observer = std::function<void()>;

    CourseSaver(Forum& forum, Store& store, EventLoop& loop)
        : forum_(forum), store_(store), courses_(store), loop_(loop) {}

    const std::optional<Progress>& progress() const { return progress_; }
    const std::set<std::string, std::less<>>& cancelled() const { return cancelled_; }

    // Replaces the observer.
    void observe(Observer observer) { onChange_ = std::move(observer); }

    // The longest stretch of work a save does before it gives the loop a turn
    // (a quarter of a frame unless set).
    void setSliceBudget(std::chrono::nanoseconds budget) { sliceBudget_ = budget; }

    // The course interface: GET Config::learn() + "/proxy" + path, unwrapped
    // from its envelope. Throws AppError for an answer it cannot use, and the
    // transport's error unchanged.
    Task<Json> api(std::string path);

    // Refreshes the stored course list, confirms the saved courses still in the
    // member's plan, drops the others and fetches the brand style sheet. False
    // when the list could not be had; nothing is changed then.
    Task<bool> refreshList();

    // Stops the save of `id` before its next item.
    void cancel(std::string id) { cancelled_.insert(std::move(id)); }

    // Saves the course with all its items, reusing the items already stored
    // unless `refresh` asks to fetch everything again. Throws AppError (or the
    // transport's error) when the save ends early, when the store cannot write
    // (keychain locked) or when the final record was not written; a save that
    // ran through every item succeeds, and the record's `complete` tells
    // whether all came.
    Task<void> save(std::string id, bool refresh = false);

    // An item's JSON with its pictures and audio put inside as data URIs.
    Task<Json> withMediaInside(Json item, std::string kind);
    // HTML with the addresses of its img, audio and source tags replaced by
    // data URIs where they could be fetched. (`inline` is taken by C++.)
    Task<std::string> inlineMedia(std::string html);
    // One medium of the learning site as a data URI; absent when it cannot be
    // fetched, typed or fitted under `limit` bytes. The body is read only when
    // the answer's head promises a medium, and never past `limit`.
    Task<std::optional<std::string>> dataURI(std::string source, std::size_t limit);

    // The pattern that finds media addresses in HTML.
    static const media::SrcPattern& srcPattern() { return media::SrcPattern::shared(); }

private:
    // As the public ones, remembering what gave nothing in `failed` (one item's).
    Task<std::string> inlineMedia(std::string html, media::FailedFetches& failed);
    Task<std::optional<std::string>> dataURI(std::string source, std::size_t limit,
                                             media::FailedFetches& failed);
    void changed();
    // The error of a write that the store refused.
    AppError notStored();
    Task<void> pause();
    Task<void> saveItems(std::string id, bool refresh);

    Forum& forum_;
    Store& store_;
    CourseStore courses_;
    EventLoop& loop_;
    std::optional<Progress> progress_;
    std::set<std::string, std::less<>> cancelled_;
    Observer onChange_;
    std::chrono::nanoseconds sliceBudget_ = std::chrono::milliseconds(4);
};

} // namespace tolvane
