/*
 * Runs the periodic work: a timer re-arms itself and calls tick, which refreshes the member,
 * starts a pass over the latest topics and ticks the courses, each at its own pace. While held,
 * ticks are merged into one request that release carries out.
 */
#include "controller/ticker.hpp"
#include "controller/pane_sessions.hpp"
#include "controller/settings.hpp"
#include "core/config.hpp"

#include <utility>

namespace tolvane {

Ticker::Ticker(EventLoop& loop, WindowUi& ui, Defaults& defaults, Saver& saver,
               const SignIn& signIn, PaneRouter& router, Account& account, CourseCommands& courses)
    : loop_(loop), ui_(ui), defaults_(defaults), saver_(saver), signIn_(signIn), router_(router),
      account_(account), courses_(courses) {}

void Ticker::start() {
    loop_.postAfter(seconds(tickSeconds), lifetime_.guard([this] {
        start();
        tick(false);
    }));
}

void Ticker::release() {
    if (!held_)
        return;
    // Cleared before the call below, or tick would only store the request again.
    held_ = false;
    if (const auto asked = std::exchange(asked_, std::nullopt))
        tick(*asked);
}

void Ticker::tick(bool force) {
    if (held_) {
        // A forced request stays forced: false, then true, then false leaves true. An empty
        // `asked_` means no tick came while held.
        asked_ = asked_.value_or(false) || force;
        return;
    }
    if (!router_.online())
        return;
    // Being offline returns before any time is recorded, so waiting does not use up a turn.
    // `force` skips only the refresh spacing, not the spacing of the topics pass.
    const double t = loopSeconds(loop_);
    bool due = force;
    if (!due) {
        const double elapsed = t - lastTick_;
        due = ui_.applicationActive() ? elapsed >= activeRefreshSeconds
                                      : elapsed >= Config::checkSeconds;
    }
    if (due) {
        lastTick_ = t;
        if (signIn_.signedIn())
            account_.refreshUser();
    }
    // While a pass is still under way (a visitor's, when the member has just
    // signed in) a new one would return at once; the next tick starts it.
    if (t - lastLatestSave_ >= latestTopicsSeconds && Settings::saveTopics(defaults_) &&
        !saver_.running()) {
        // Set before the task starts, so the spacing counts from the start of a pass, even one
        // that fails.
        lastLatestSave_ = t;
        spawn(loop_, saveLatestTask());
    }
    courses_.tick();
}

Task<void> Ticker::saveLatestTask() {
    (void)co_await saver_.saveLatest();
    router_.reloadSavedPaneShowing("home");
}

} // namespace tolvane
