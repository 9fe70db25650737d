#pragma once
#include "core/config.hpp"
#include "courses/course_saver.hpp"
#include "courses/course_store.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/recording_transport.hpp"
#include "forum/forum.hpp"
#include "storage/store_fixture.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

// How a task started on the test loop ended, and when (loop seconds).
template <class T> struct Ended {
    bool done = false;
    double at = -1;
    std::optional<T> value;
    std::exception_ptr error;
};
template <> struct Ended<void> {
    bool done = false;
    double at = -1;
    std::exception_ptr error;
};

inline double loopSeconds(const EventLoop& loop) {
    return std::chrono::duration<double>(loop.monotonic()).count();
}

template <class T> Task<void> watch(EventLoop& loop, std::shared_ptr<Ended<T>> out, Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->at = loopSeconds(loop);
    out->done = true;
}

// The message of the exception a task ended with; "" when it succeeded.
template <class T> std::string errorText(const Ended<T>& ended) {
    if (!ended.error)
        return "";
    try {
        std::rethrow_exception(ended.error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// A course saver over a real store in a temporary folder, the forum client
// over a recording transport, and the virtual-time loop.
class SaverTest : public StoreTest {
protected:
    using Reply = RecordingTransport::Reply;

    // Starts a task; it runs as the loop runs.
    template <class T> std::shared_ptr<Ended<T>> start(Task<T> task) {
        auto out = std::make_shared<Ended<T>>();
        spawn(loop, watch(loop, out, std::move(task)));
        loop.runUntilIdle();
        return out;
    }
    // Runs a task to its end, moving virtual time on while it waits.
    template <class T> Ended<T> run(Task<T> task) {
        auto out = start(std::move(task));
        for (int step = 0; !out->done && step < 100000; ++step)
            loop.advance(0.1);
        EXPECT_TRUE(out->done) << "the task never ended";
        return *out;
    }

    static std::string learn(std::string_view path) { return Config::learn() + std::string(path); }
    static std::string api(std::string_view path) { return learn("/proxy" + std::string(path)); }

    // The paths of the requests sent, relative to the learning site.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& url : transport.urls())
            out.push_back(url.starts_with(Config::learn()) ? url.substr(Config::learn().size())
                                                           : url);
        return out;
    }

    RecordingTransport transport{loop};
    FakeCookieSource cookies;
    Forum forum{transport, cookies};
    CourseSaver saver{forum, store, loop};
    CourseStore courses{store};
};

} // namespace tolvane::testing
