#pragma once
#include "controller/pane_router.hpp"
#include "controller/sign_in.hpp"
#include "courses/course_saver.hpp"
#include "offline/offline_pages.hpp"
#include "platform/window_ui.hpp"
#include "storage/store.hpp"
#include "support/event_loop.hpp"
#include "support/lifetime.hpp"
#include "support/task.hpp"

#include <limits>
#include <optional>
#include <string>

namespace tolvane {

// The saved-courses pages' commands (save, update, stop, remove, refresh), the
// checks of the course list, and the status line that shows a save's progress.
class CourseCommands {
public:
    // The list is checked this often while the courses pane is open, and an
    // unforced check waits this long after the last one.
    static constexpr double courseListSeconds = 6 * 60 * 60;
    static constexpr double courseCheckSpacingSeconds = 60;
    // A save waits this long for the courses pane to show the learning site
    // (whose sign-in its requests need), looking this often.
    static constexpr double learningSiteWaitSeconds = 20;
    static constexpr double learningSiteLookSeconds = 0.5;

    CourseCommands(EventLoop& loop, WindowUi& ui, Store& store, CourseSaver& saver,
                   OfflinePages& pages, PaneRouter& router, const SignIn& signIn);

    void run(const std::string& action, const std::string& id);
    void check(bool force);
    // The periodic check, once the courses pane has been shown.
    void tick();
    // The saver reported progress or an end: status line and saved pages follow.
    void changed();
    // Shows the learning site in the courses pane (for its sign-in), or checks
    // the list when it is shown already.
    void prepare();
    // The status line: a save's progress, else the offline notice.
    void showStatus();
    // The course being saved now, as the saved-courses page shows it.
    std::optional<OfflinePages::Saving> beingSaved() const;

    static constexpr std::string_view offlineStatus =
        "No connection: showing what is saved on this computer";

private:
    static constexpr double distantPast = -std::numeric_limits<double>::infinity();

    bool canReachSite() const { return router_.online() && signIn_.signedIn(); }
    Task<void> saveTask(std::string id, bool refresh);
    Task<void> checkTask(bool force);

    EventLoop& loop_;
    WindowUi& ui_;
    Store& store_;
    CourseSaver& saver_;
    OfflinePages& pages_;
    PaneRouter& router_;
    const SignIn& signIn_;
    double lastCheck_ = distantPast;
    Lifetime lifetime_;
};

} // namespace tolvane
