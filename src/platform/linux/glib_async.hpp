#pragma once
#include "platform/linux/glib_ptr.hpp"

#include <gio/gio.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace tolvane::glib {

// Begins a GIO-style asynchronous call with the cancellable, callback and
// data it is given: `[&](GCancellable* c, GAsyncReadyCallback done, gpointer
// data) { thing_do_async(..., c, done, data); }`.
using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
// Receives the call's source object and result, for its _finish.
using Finished = std::function<void(GObject* source, GAsyncResult* result)>;

struct CallOptions {
    // A cancellable shared with other calls (a request's steps, say); by
    // default each call has its own.
    GCancellable* cancellable = nullptr;
    // Made the thread's default while the call begins, so that its callback
    // is dispatched there.
    GMainContext* context = nullptr;
};

namespace detail {

// What one call in flight and its callback share; either may go first.
struct CallState {
    Object<GCancellable> cancellable;
    Finished finished; // empty once run or abandoned
    bool done = false;

    static void callback(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<CallState>> held(
            static_cast<std::shared_ptr<CallState>*>(data));
        auto& state = **held;
        state.done = true;
        // Taken out first: the function may destroy the Call that holds it.
        if (auto finished = std::exchange(state.finished, {}))
            finished(source, result);
    }

    static std::shared_ptr<CallState> begin(const Start& start, Finished finished,
                                            CallOptions options) {
        auto state = std::make_shared<CallState>();
        state->cancellable.reset(options.cancellable
                                     ? G_CANCELLABLE(g_object_ref(options.cancellable))
                                     : g_cancellable_new());
        state->finished = std::move(finished);
        if (options.context)
            g_main_context_push_thread_default(options.context);
        start(state->cancellable.get(), &CallState::callback,
              new std::shared_ptr<CallState>(state));
        if (options.context)
            g_main_context_pop_thread_default(options.context);
        return state;
    }

    // The owner is gone before the callback: the call is cancelled, and its
    // late callback runs nothing.
    void abandon() {
        if (done)
            return;
        finished = {};
        g_cancellable_cancel(cancellable.get());
    }
};

} // namespace detail

// One asynchronous call for an owner that is not a coroutine: it begins at
// once and `finished` runs on its callback, unless this went first, which
// cancels the call.
class Call {
public:
    Call() = default; // none in flight
    Call(const Start& start, Finished finished, CallOptions options = {})
        : state_(detail::CallState::begin(start, std::move(finished), options)) {}
    Call(Call&&) noexcept = default;
    Call& operator=(Call&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() { cancel(); }

    bool pending() const { return state_ && !state_->done; }
    // Ends the call now if it is still under way; its callback runs nothing.
    void cancel() {
        if (state_)
            std::exchange(state_, nullptr)->abandon();
    }

private:
    std::shared_ptr<detail::CallState> state_;
};

// Awaits one asynchronous call: `co_await` begins it and gives its result
// (owned) for its _finish. When the waiting coroutine is destroyed first, the
// call's cancellable is cancelled and the late callback resumes nobody.
class AsyncCall {
public:
    explicit AsyncCall(Start start, CallOptions options = {})
        : start_(std::move(start)), options_(options) {}
    AsyncCall(const AsyncCall&) = delete;
    AsyncCall& operator=(const AsyncCall&) = delete;
    ~AsyncCall() {
        if (state_)
            state_->abandon();
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        // `this` lives as long as the suspended coroutine, which only the
        // callback resumes.
        state_ = detail::CallState::begin(
            start_,
            [this, waiter](GObject*, GAsyncResult* result) {
                result_.reset(G_ASYNC_RESULT(g_object_ref(result)));
                waiter.resume();
            },
            options_);
    }
    Object<GAsyncResult> await_resume() { return std::move(result_); }

private:
    Start start_;
    CallOptions options_;
    std::shared_ptr<detail::CallState> state_;
    Object<GAsyncResult> result_;
};

} // namespace tolvane::glib
