/*
 * Drives a task on the test loop through testing::finish and reduces its outcome to an Ended. The
 * template stays private here, behind one overload per result type.
 */
#include "run_on_loop.hpp"

#include "forum/run_task.hpp"

namespace tolvane::fuzzing {

namespace {

// Keeps only whether there was an exception, not the exception itself.
template <class T> Ended<T> ended(testing::TestLoop& loop, Task<T> task) {
    auto outcome = testing::finish(loop, std::move(task));
    return {outcome.done, outcome.error != nullptr, std::move(outcome.value)};
}

// Gives a void task a value to report. If the task throws, co_await rethrows and true is never
// returned.
Task<bool> returned(Task<void> task) {
    co_await std::move(task);
    co_return true;
}

} // namespace

Ended<bool> runOnLoop(testing::TestLoop& loop, Task<bool> task) {
    return ended(loop, std::move(task));
}
Ended<int> runOnLoop(testing::TestLoop& loop, Task<int> task) {
    return ended(loop, std::move(task));
}
Ended<bool> runOnLoop(testing::TestLoop& loop, Task<void> task) {
    return ended(loop, returned(std::move(task)));
}
Ended<std::string> runOnLoop(testing::TestLoop& loop, Task<std::string> task) {
    return ended(loop, std::move(task));
}
Ended<Json> runOnLoop(testing::TestLoop& loop, Task<Json> task) {
    return ended(loop, std::move(task));
}
Ended<std::optional<Forum::User>> runOnLoop(testing::TestLoop& loop,
                                            Task<std::optional<Forum::User>> task) {
    return ended(loop, std::move(task));
}

} // namespace tolvane::fuzzing
