#pragma once
#include <coroutine>
#include <utility>
#include <vector>

namespace tolvane::testing {

// A door that coroutines wait at until the test opens it. A gate never opened
// keeps its waiters suspended for good (the loop destroys them at the end).
class Gate {
public:
    bool await_ready() const noexcept { return open_; }
    void await_suspend(std::coroutine_handle<> h) { waiting_.push_back(h); }
    void await_resume() const noexcept {}

    // Opens the gate and resumes everyone waiting, in order.
    void open() {
        open_ = true;
        for (auto h : std::exchange(waiting_, {}))
            h.resume();
    }
    bool isOpen() const { return open_; }
    std::size_t waiting() const { return waiting_.size(); }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
};

} // namespace tolvane::testing
