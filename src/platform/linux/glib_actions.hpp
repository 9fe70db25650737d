#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane::glib {

// Actions its owner adds to an action map (the application's, a window's),
// taken off the map again when this goes: a handler that captured its owner
// must not outlive it. An action that another owner has since put under the
// same name stays.
class Actions {
public:
    using Activate = std::function<void(GVariant* parameter)>;

    explicit Actions(GActionMap* map) { g_weak_ref_init(&map_, map); }
    ~Actions() {
        if (gpointer map = g_weak_ref_get(&map_)) {
            for (const auto& action : actions_) {
                const char* name = g_action_get_name(G_ACTION(action.get()));
                if (g_action_map_lookup_action(G_ACTION_MAP(map), name) == G_ACTION(action.get()))
                    g_action_map_remove_action(G_ACTION_MAP(map), name);
            }
            g_object_unref(map);
        }
        g_weak_ref_clear(&map_);
    }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;

    // `state`, when given, makes the action stateful (a floating variant is sunk).
    GSimpleAction* add(const char* name, const GVariantType* parameter, Activate fn,
                       GVariant* state = nullptr) {
        Object<GSimpleAction> action(state ? g_simple_action_new_stateful(name, parameter, state)
                                           : g_simple_action_new(name, parameter));
        signals_.add<void(GSimpleAction*, GVariant*)>(
            action.get(), "activate", [fn = std::move(fn)](GSimpleAction*, GVariant* p) { fn(p); });
        if (gpointer map = g_weak_ref_get(&map_)) {
            g_action_map_add_action(G_ACTION_MAP(map), G_ACTION(action.get()));
            g_object_unref(map);
        }
        actions_.push_back(std::move(action));
        return actions_.back().get();
    }

private:
    GWeakRef map_;
    std::vector<Object<GSimpleAction>> actions_;
    Connections signals_; // last: disconnected before the actions go
};

} // namespace tolvane::glib
