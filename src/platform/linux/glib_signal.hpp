#pragma once
#include <glib-object.h>

#include <functional>
#include <utility>

namespace tolvane::glib {

// Calls a std::function from a GObject signal; the closure owns the function
// and GLib frees it when the handler is disconnected or the emitter dies.
template <class Sig> struct Slot;
template <class R, class... A> struct Slot<R(A...)> {
    using Fn = std::function<R(A...)>;
    static R call(A... a, gpointer fn) { return (*static_cast<Fn*>(fn))(a...); }
    static void drop(gpointer fn, GClosure*) { delete static_cast<Fn*>(fn); }
};

template <class Sig, class F> gulong connect(gpointer from, const char* signal, F fn) {
    using S = Slot<Sig>;
    return g_signal_connect_data(from, signal, G_CALLBACK(&S::call),
                                 new typename S::Fn(std::move(fn)), &S::drop, GConnectFlags{});
}

// One signal handler, disconnected when this goes, unless the emitter went first.
// Declare it after the members its handler uses, so it goes before them.
class Connection {
public:
    Connection(gpointer from, gulong id) : id_(id) { g_weak_ref_init(&from_, from); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (gpointer from = g_weak_ref_get(&from_)) {
            g_signal_handler_disconnect(from, id_);
            g_object_unref(from);
        }
        g_weak_ref_clear(&from_);
    }

private:
    GWeakRef from_;
    gulong id_;
};

} // namespace tolvane::glib
