#pragma once
#include <glib-object.h>

#include <functional>
#include <list>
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

// The handler id must go to a Connection: a handler nobody disconnects
// outlives whatever its function captured.
template <class Sig, class F>
[[nodiscard]] gulong connect(gpointer from, const char* signal, F fn) {
    using S = Slot<Sig>;
    return g_signal_connect_data(from, signal, G_CALLBACK(&S::call),
                                 new typename S::Fn(std::move(fn)), &S::drop, GConnectFlags{});
}

// One signal handler, disconnected when this goes, unless the emitter went first.
// Declare it after the members its handler uses, so it goes before them.
class Connection {
public:
    Connection(gpointer from, gulong id) : id_(id) { g_weak_ref_init(&from_, from); }
    // Not copyable or movable: the weak reference is registered at its own address.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (gpointer from = g_weak_ref_get(&from_)) {
            g_signal_handler_disconnect(from, id_);
            g_object_unref(from);
        }
        g_weak_ref_clear(&from_);
    }

    // Whether the emitter is still there.
    bool live() {
        gpointer from = g_weak_ref_get(&from_);
        if (from)
            g_object_unref(from);
        return from != nullptr;
    }

private:
    GWeakRef from_;
    gulong id_;
};

// The signal handlers of one owner, all disconnected when it goes. Declare it
// last in the owner, so that no handler runs while the members it uses are
// being destroyed.
class Connections {
public:
    Connections() = default;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    template <class Sig, class F> void add(gpointer from, const char* signal, F fn) {
        // Handlers of emitters that are gone (closed dialogs, finished
        // downloads) are dropped, so that the list does not grow for ever.
        connections_.remove_if([](Connection& c) { return !c.live(); });
        connections_.emplace_back(from, connect<Sig>(from, signal, std::move(fn)));
    }
    void clear() { connections_.clear(); }

private:
    std::list<Connection> connections_;
};

} // namespace tolvane::glib
