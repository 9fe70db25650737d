/*
 * Destroys leftover detached coroutines, taking each out of the set first and restarting from
 * begin(), since destruction may change the set.
 */
#include "support/event_loop.hpp"

namespace tolvane {

EventLoop::~EventLoop() {
    destroyDetached();
}

void EventLoop::destroyDetached() {
    while (!detached_.empty()) {
        auto it = detached_.begin();
        auto handle = std::coroutine_handle<>::from_address(*it);
        detached_.erase(it);
        handle.destroy();
    }
}

} // namespace tolvane
