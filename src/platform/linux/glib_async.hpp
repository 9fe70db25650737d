#pragma once
#include "platform/linux/glib_ptr.hpp"

#include <gio/gio.h>

#include <coroutine>
#include <functional>
#include <memory>

namespace tolvane::glib {

// Awaits one GIO-style asynchronous call: `start` begins it with the callback
// and data it is given; `co_await` gives the GAsyncResult for its _finish.
// When the waiting coroutine is destroyed first, the late callback finds
// nobody to resume.
class AsyncCall {
public:
    using Start = std::function<void(GAsyncReadyCallback, gpointer)>;
    explicit AsyncCall(Start start) : start_(std::move(start)), state_(std::make_shared<State>()) {}
    AsyncCall(const AsyncCall&) = delete;
    AsyncCall& operator=(const AsyncCall&) = delete;
    ~AsyncCall() { state_->waiter = nullptr; }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        state_->waiter = waiter;
        start_(&AsyncCall::finished, new std::shared_ptr<State>(state_));
    }
    GAsyncResult* await_resume() const { return state_->result.get(); }

private:
    struct State {
        Object<GAsyncResult> result;
        std::coroutine_handle<> waiter;
    };
    static void finished(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
        auto& state = **held;
        state.result.reset(G_ASYNC_RESULT(g_object_ref(result)));
        if (auto waiter = std::exchange(state.waiter, nullptr))
            waiter.resume();
    }
    Start start_;
    std::shared_ptr<State> state_;
};

} // namespace tolvane::glib
