#include "courses/course_saver.hpp"

#include "core/config.hpp"
#include "courses/course_answers.hpp"
#include "signin/app_error.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

#include <chrono>
#include <exception>
#include <map>
#include <unordered_set>
#include <utility>

namespace tolvane {

namespace {

constexpr std::string_view busyMessage =
    "Another course is being saved. Please wait for it to finish.";
constexpr std::string_view emptyMessage = "This course has no lessons or practice sets yet.";
constexpr std::string_view stoppedMessage = "Saving was stopped. What was saved so far is kept.";
constexpr std::string_view signInMessage =
    "The course site did not accept the sign-in. Open Courses once, then try again.";
constexpr std::string_view slowDownMessage =
    "The course site asked the app to slow down. Please try again in a minute.";
// Ids come from the site and go into request paths; one that would change
// which address is asked for is refused instead.
constexpr std::string_view unusableIdMessage =
    "The course site sent an id that the app cannot use.";
// The store holds no key while the keychain cannot answer, and then writes nothing.
constexpr std::string_view lockedMessage =
    "The course cannot be saved while the keyring is locked. Unlock it, then try again.";
constexpr std::string_view notWrittenMessage = "The course could not be written to disk.";

AppError appError(std::string_view message) {
    return AppError(std::string(message));
}

} // namespace

void CourseSaver::changed() {
    if (onChange_)
        onChange_();
}

Task<void> CourseSaver::pause() {
    co_await sleepFor(loop_, std::chrono::nanoseconds(Config::courseRequestGap));
}

Task<Json> CourseSaver::api(std::string path) {
    std::string url = Config::learn() + "/proxy" + path;
    auto parsed = path.starts_with('/') ? Url::parse(url) : std::nullopt;
    if (!parsed || parsed->host() != Config::learnHost())
        throw appError(unusableIdMessage);

    auto response = co_await forum_.fetch(std::move(url), "application/json", Config::learn());
    switch (response.status) {
    case 200:
        if (auto answer = json::parseObject(response.body))
            co_return course_answers::unwrapped(std::move(*answer));
        break;
    case 401:
    case 403:
        throw appError(signInMessage);
    case 429:
        throw appError(slowDownMessage);
    default:
        break;
    }
    throw AppError("The course site answered " + std::to_string(response.status) + ".");
}

AppError CourseSaver::notStored() {
    return appError(store_.available() ? notWrittenMessage : lockedMessage);
}

Task<bool> CourseSaver::refreshList() {
    // Nothing could be stored, and saved courses could not even be read.
    if (!store_.available())
        co_return false;
    std::optional<HttpResponse> response;
    try {
        response = co_await forum_.fetch(Config::learn() + "/tq/my-courses", "application/json",
                                         Config::learn());
    } catch (const std::exception&) {
        // Left as it was; a later refresh tries again.
    }
    if (!response || response->status != 200)
        co_return false;
    auto answer = json::parseObject(response->body);
    auto list = answer ? course_answers::courseList(*answer) : std::nullopt;
    if (!list)
        co_return false;
    auto saved = courses_.savedIds();
    // An empty answer never takes the member's saved courses away.
    if (list->empty() && !saved.empty())
        co_return false;
    if (!courses_.setList(*list))
        co_return false;

    std::unordered_set<std::string> enrolled;
    for (const auto& course : *list) {
        if (course.enrolled)
            enrolled.insert(course.id);
    }
    for (const auto& id : saved) {
        if (enrolled.contains(id)) {
            if (auto course = courses_.course(id)) {
                course->validatedAt = loop_.now();
                courses_.setCourse(*course);
            }
        } else {
            courses_.remove(id);
        }
    }

    std::optional<HttpResponse> sheet;
    try {
        sheet = co_await forum_.fetch(Config::learn() + "/tq/static/brand.css");
    } catch (const std::exception&) {
        // The sheet stored earlier stays.
    }
    if (sheet && sheet->status == 200)
        store_.setBlob(CourseStore::cssName, sheet->body);

    changed();
    co_return true;
}

Task<void> CourseSaver::save(std::string id, bool refresh) {
    if (progress_)
        throw appError(busyMessage);
    // Asked before any request: with no key the store would write nothing at all.
    if (!store_.available())
        throw appError(lockedMessage);
    cancelled_.erase(id);
    progress_ = Progress{"Course", 0, 0};
    for (const auto& listed : courses_.list()) {
        if (listed.id == id) {
            progress_->title = listed.title;
            break;
        }
    }
    changed();
    try {
        co_await saveItems(std::move(id), refresh);
    } catch (...) {
        progress_.reset();
        changed();
        throw;
    }
    progress_.reset();
    changed();
}

Task<void> CourseSaver::saveItems(std::string id, bool refresh) {
    auto coursePath = course_answers::coursePath(id);
    if (!coursePath)
        throw appError(unusableIdMessage);
    Json answer = co_await api(*coursePath);

    std::string title = json::string(answer, "title").value_or(progress_->title);
    auto old = courses_.course(id);
    const Json* content = json::object(answer, "content");
    auto parts = course_answers::outline(content ? *content : Json::object());

    int total = 0;
    for (const auto& part : parts)
        total += int(part.items.size());
    if (total == 0)
        throw appError(emptyMessage);

    SavedCourse record{
        id, title, json::string(answer, "slug"), std::move(parts), loop_.now(), loop_.now(), false};

    // Whether the earlier record had each item saved, by the first item of an id.
    std::map<std::string, bool, std::less<>> savedBefore;
    if (old) {
        for (const auto& item : old->items())
            savedBefore.emplace(item.id, item.saved);
    }
    // Whether the content is stored is told from its file: opening every item
    // of a long course would hold up the window for seconds.
    auto reusable = [&](const SavedCourse::Item& item) {
        if (refresh || !old)
            return false;
        auto before = savedBefore.find(item.id);
        return before != savedBefore.end() && before->second && courses_.hasItem(id, item.id);
    };

    // Items that are reused cost no request and no pause; a long run of them
    // gives the loop a turn whenever the work since the last one passes the budget.
    using Clock = std::chrono::steady_clock;
    auto sliceStart = Clock::now();

    int done = 0;
    int failed = 0;
    for (auto& part : record.parts) {
        for (auto& item : part.items) {
            if (Clock::now() - sliceStart >= sliceBudget_) {
                co_await yieldToLoop(loop_);
                sliceStart = Clock::now();
            }
            if (cancelled_.contains(id))
                throw appError(stoppedMessage);

            if (reusable(item)) {
                item.saved = true;
            } else {
                std::exception_ptr failure;
                std::optional<Json> content;
                try {
                    auto path = course_answers::itemPath(id, item.kind, item.id);
                    if (!path)
                        throw appError(unusableIdMessage);
                    content = co_await api(*path);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!failure) {
                    Json inside = co_await withMediaInside(std::move(*content), item.kind);
                    // Fetched but not kept counts as not fetched.
                    if (courses_.setItem(id, item.id, inside))
                        item.saved = true;
                    else
                        failure = std::make_exception_ptr(notStored());
                }
                if (failure) {
                    ++failed;
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& error) {
                        Log::failure("save", "course " + id + ", item " + item.id +
                                                 " not saved: " + error.what());
                    } catch (...) {
                    }
                    if (failed > 5 && done - failed < failed)
                        std::rethrow_exception(failure);
                }
                co_await pause();
                sliceStart = Clock::now();
            }

            ++done;
            progress_ = Progress{title, done, total};
            if (done % 5 == 0) {
                courses_.setCourse(record);
                changed();
            }
        }
    }

    record.complete = failed == 0;
    // A save whose record did not reach the disk has saved nothing to show.
    if (!courses_.setCourse(record))
        throw notStored();

    if (old) {
        std::unordered_set<std::string> kept;
        for (const auto& item : record.items())
            kept.insert(item.id);
        for (const auto& item : old->items()) {
            if (kept.insert(item.id).second)
                courses_.removeItem(id, item.id);
        }
    }
}

} // namespace tolvane
