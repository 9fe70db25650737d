#include "support/task.hpp"

namespace tolvane {

namespace detail {
Detached runDetached(EventLoop&, Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // A detached task has nobody to report to; its failure is its own business.
    }
}
} // namespace detail

void spawn(EventLoop& loop, Task<void> task) {
    auto held = std::make_shared<Task<void>>(std::move(task));
    loop.post([&loop, held] { detail::runDetached(loop, std::move(*held)); });
}

} // namespace tolvane
