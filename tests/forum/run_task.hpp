#pragma once
#include "fakes/test_loop.hpp"
#include "support/task.hpp"

#include <exception>
#include <memory>
#include <optional>

namespace tolvane::testing {

// The outcome of a task started on the test loop.
template <class T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // The value, or the task's exception rethrown.
    T get() {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <class T> Task<void> keep(std::shared_ptr<Outcome<T>> out, Task<T> task) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Starts the task on the loop; it runs as the loop runs.
template <class T> std::shared_ptr<Outcome<T>> start(TestLoop& loop, Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    spawn(loop, keep(out, std::move(task)));
    return out;
}

// Runs the task to its end, moving virtual time on while it waits for timers.
template <class T> Outcome<T> finish(TestLoop& loop, Task<T> task) {
    auto out = start(loop, std::move(task));
    loop.runUntilIdle();
    for (int second = 0; !out->done && second < 3600; ++second)
        loop.advance(1);
    return std::move(*out);
}

// finish() for a task that must succeed.
template <class T> T result(TestLoop& loop, Task<T> task) {
    return finish(loop, std::move(task)).get();
}

} // namespace tolvane::testing
