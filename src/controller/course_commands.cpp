/*
 * Carries out what the saved-courses pages ask for, keeps the course list fresh and writes the
 * status line. Saves and list checks run as tasks on the loop: each leaves its outcome as a
 * message on the offline pages, then calls changed(), which redraws the status and reloads the
 * saved pane so the message shows. Checks share lastCheck_, which spaces the unforced ones. Course
 * requests depend on the courses pane having opened the learning site, so prepare() comes before a
 * save or a refresh.
 */
#include "controller/course_commands.hpp"
#include "controller/address_rules.hpp"
#include "controller/pane_sessions.hpp"
#include "core/config.hpp"
#include "courses/course_store.hpp"

namespace tolvane {

CourseCommands::CourseCommands(EventLoop& loop, WindowUi& ui, Store& store, CourseSaver& saver,
                               OfflinePages& pages, PaneRouter& router, const SignIn& signIn)
    : loop_(loop), ui_(ui), store_(store), saver_(saver), pages_(pages), router_(router),
      signIn_(signIn) {}

void CourseCommands::run(const std::string& action, const std::string& id) {
    if (action == "save" || action == "update") {
        pages_.setMessage(std::nullopt);
        prepare();
        spawn(loop_, saveTask(id, action == "update"));
    } else if (action == "stop") {
        saver_.cancel(id);
    } else if (action == "remove") {
        // The answer comes after run() may have returned, so the callback holds its own copy of
        // the id.
        ui_.confirm(Confirmation{"Remove this course from this computer?",
                                 "You can save it again while online.", "Remove", "Cancel"},
                    lifetime_.guard([this, id](bool first) {
                        if (!first)
                            return;
                        CourseStore(store_).remove(id);
                        pages_.setMessage(std::nullopt);
                        changed();
                    }));
    } else if (action == "refresh") {
        pages_.setMessage(std::nullopt);
        prepare();
        if (canReachSite()) {
            lastCheck_ = loopSeconds(loop_);
            spawn(loop_, checkTask(true));
        }
    }
}

Task<void> CourseCommands::saveTask(std::string id, bool refresh) {
    // The course requests need the learning site's sign-in, which the courses
    // pane gets by showing the site: wait for it, a while at most.
    const int looks = int(learningSiteWaitSeconds / learningSiteLookSeconds);
    for (int i = 0; i < looks; ++i) {
        auto& courses = router_.view(Pane::courses);
        const auto url = shownAddress(courses);
        // The address may belong to a page still loading, so a matching host alone does not end
        // the wait.
        if (!courses.isLoading() && url && url->host() == Config::learnHost())
            break;
        co_await sleepFor(loop_, seconds(learningSiteLookSeconds));
    }
    try {
        co_await saver_.save(id, refresh);
        const auto record = CourseStore(store_).course(id);
        const std::string name = record ? record->title : "The course";
        pages_.setMessage(
            !record || record->complete
                ? name + " is saved on this computer."
                : name + " is saved, but some items could not be fetched. Use Finish saving to "
                         "try them again.");
    } catch (const AppError& error) {
        pages_.setMessage(error.message);
    } catch (const std::exception& error) {
        pages_.setMessage(error.what());
    }
    // Reached after a reported failure too, so the error message gets shown.
    changed();
}

void CourseCommands::check(bool force) {
    if (!canReachSite())
        return;
    const double t = loopSeconds(loop_);
    if (!force && t - lastCheck_ <= courseCheckSpacingSeconds)
        return;
    // Stamped before the answer, so unforced checks asked for meanwhile are held back. After a
    // check at 100 s, one at 160 s is still skipped and one at 161 s runs.
    lastCheck_ = t;
    spawn(loop_, checkTask(force));
}

void CourseCommands::tick() {
    if (signIn_.signedIn() && loopSeconds(loop_) - lastCheck_ >= courseListSeconds &&
        router_.loaded().contains(Pane::courses))
        check(false);
}

Task<void> CourseCommands::checkTask(bool force) {
    const bool ok = co_await saver_.refreshList();
    if (!ok) {
        // Forgets the failed check, so the next unforced one need not wait out the spacing.
        lastCheck_ = distantPast;
        if (force)
            pages_.setMessage(
                "Could not reach the course site. Open Courses once, then try again.");
    }
    changed();
}

void CourseCommands::changed() {
    // On a later turn, after whatever the saver still does in this one.
    loop_.post(lifetime_.guard([this] {
        showStatus();
        router_.reloadSavedPaneShowing("courses");
    }));
}

void CourseCommands::prepare() {
    if (!canReachSite())
        return;
    if (router_.loaded().contains(Pane::courses)) {
        check(false);
        return;
    }
    // Marked on the first visit, so later calls check the list and do not load the page again.
    router_.markLoaded(Pane::courses);
    router_.view(Pane::courses).load(sections::url(Section::courses).string());
}

std::optional<OfflinePages::Saving> CourseCommands::beingSaved() const {
    const auto& progress = saver_.progress();
    if (!progress)
        return std::nullopt;
    return OfflinePages::Saving{progress->title, progress->done, progress->total};
}

void CourseCommands::showStatus() {
    // A save's progress wins over the offline notice. With no total yet it reads "0 of …", later
    // "3 of 12".
    if (const auto& saving = saver_.progress()) {
        const auto total = saving->total < 1 ? std::string("…") : std::to_string(saving->total);
        ui_.setStatus("Saving " + saving->title + ": " + std::to_string(saving->done) + " of " +
                      total);
        return;
    }
    ui_.setStatus(router_.online() ? std::string() : std::string(offlineStatus));
}

} // namespace tolvane
