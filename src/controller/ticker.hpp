#pragma once
#include "controller/account.hpp"
#include "controller/course_commands.hpp"
#include "controller/pane_router.hpp"
#include "controller/sign_in.hpp"
#include "forum/saver.hpp"
#include "platform/defaults.hpp"
#include "platform/window_ui.hpp"
#include "support/event_loop.hpp"
#include "support/lifetime.hpp"
#include "support/task.hpp"

#include <limits>
#include <optional>

namespace tolvane {

// The app's periodic work while online: the member's refresh, the pass that
// saves the latest topics, and the course list check.
class Ticker {
public:
    // The tick runs this often; it refreshes the member at most every
    // activeRefreshSeconds while the app is in front (Config::checkSeconds
    // behind) and saves the latest topics every latestTopicsSeconds.
    static constexpr double tickSeconds = 60;
    static constexpr double activeRefreshSeconds = 90;
    static constexpr double latestTopicsSeconds = 30 * 60;

    Ticker(EventLoop& loop, WindowUi& ui, Defaults& defaults, Saver& saver, const SignIn& signIn,
           PaneRouter& router, Account& account, CourseCommands& courses);

    // Ticks every tickSeconds from now on.
    void start();
    // `force` refreshes the member whatever the time since the last refresh.
    // While held, the tick asked for waits for release().
    void tick(bool force);
    // At launch the first page and the web engine's processes are starting
    // on both cores: the tick's requests, topic saves and the courses pane's
    // load would slow that page. The launch holds the ticks until it is in.
    void hold() { held_ = true; }
    void release();
    // The member has just arrived: the latest topics' pass is due at once.
    void latestTopicsDue() { lastLatestSave_ = distantPast; }

private:
    static constexpr double distantPast = -std::numeric_limits<double>::infinity();
    Task<void> saveLatestTask();

    EventLoop& loop_;
    WindowUi& ui_;
    Defaults& defaults_;
    Saver& saver_;
    const SignIn& signIn_;
    PaneRouter& router_;
    Account& account_;
    CourseCommands& courses_;
    bool held_ = false;
    std::optional<bool> asked_; // while held: a tick was asked for, forced or not
    double lastTick_ = distantPast;
    double lastLatestSave_ = distantPast;
    Lifetime lifetime_;
};

} // namespace tolvane
