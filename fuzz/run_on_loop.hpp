#pragma once
// Runs the app's tasks to their end on the tests' virtual-time loop. Built
// without coverage (see CMakeLists.txt): a target's own file may hold no
// coroutine that catches around co_await.
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "support/json.hpp"
#include "support/task.hpp"

#include <optional>
#include <string>

namespace tolvane::fuzzing {

// How a task ended: its value, or whether it threw; `finished` is false when
// it still waited after an hour of virtual time.
template <class T> struct Ended {
    bool finished = false;
    bool threw = false;
    std::optional<T> value;
};

Ended<bool> runOnLoop(testing::TestLoop& loop, Task<bool> task);
Ended<int> runOnLoop(testing::TestLoop& loop, Task<int> task);
Ended<bool> runOnLoop(testing::TestLoop& loop, Task<void> task); // value true when it returned
Ended<std::string> runOnLoop(testing::TestLoop& loop, Task<std::string> task);
Ended<Json> runOnLoop(testing::TestLoop& loop, Task<Json> task);
Ended<std::optional<Forum::User>> runOnLoop(testing::TestLoop& loop,
                                            Task<std::optional<Forum::User>> task);

} // namespace tolvane::fuzzing
