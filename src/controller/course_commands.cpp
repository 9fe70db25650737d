// The saved-courses pages' commands and the course list checks.
#include "controller/app_delegate.hpp"
#include "core/config.hpp"
#include "courses/course_store.hpp"

namespace tolvane {

void AppDelegate::courseAction(const std::string& action, const std::string& id) {
    if (action == "save" || action == "update") {
        offlinePages_.message.reset();
        prepareCourses();
        spawn(loop_, saveCourseTask(id, action == "update"));
    } else if (action == "stop") {
        courseSaver_.cancel(id);
    } else if (action == "remove") {
        ui_.confirm(Confirmation{"Remove this course from this Mac?",
                                 "You can save it again while online.", "Remove", "Cancel"},
                    [self = weak(), id](bool first) {
                        auto me = self.lock();
                        if (!me || !first)
                            return;
                        CourseStore(me->store_).remove(id);
                        me->offlinePages_.message.reset();
                        me->coursesChanged();
                    });
    } else if (action == "refresh") {
        offlinePages_.message.reset();
        prepareCourses();
        if (online_ && token_) {
            lastCourseCheck_ = now();
            spawn(loop_, checkCoursesTask(true));
        }
    }
}

Task<void> AppDelegate::saveCourseTask(std::string id, bool refresh) {
    // The course requests need the learning site's sign-in, which the courses
    // pane gets by showing the site: wait for it, a while at most.
    const int looks = int(learningSiteWaitSeconds / learningSiteLookSeconds);
    for (int i = 0; i < looks; ++i) {
        auto& courses = view(Pane::courses);
        const auto url = shownAddress(courses);
        if (!courses.isLoading() && url && url->host() == Config::learnHost())
            break;
        co_await sleepFor(loop_, seconds(learningSiteLookSeconds));
    }
    try {
        co_await courseSaver_.save(id, refresh);
        const auto record = CourseStore(store_).course(id);
        const std::string name = record ? record->title : "The course";
        offlinePages_.message =
            !record || record->complete
                ? name + " is saved on this Mac."
                : name + " is saved, but some items could not be fetched. Use Finish saving to "
                         "try them again.";
    } catch (const AppError& error) {
        offlinePages_.message = error.message;
    } catch (const std::exception& error) {
        offlinePages_.message = error.what();
    }
    coursesChanged();
}

void AppDelegate::checkCourses(bool force) {
    if (!online_ || !token_)
        return;
    const double t = now();
    if (!force && t - lastCourseCheck_ <= courseCheckSpacingSeconds)
        return;
    lastCourseCheck_ = t;
    spawn(loop_, checkCoursesTask(force));
}

Task<void> AppDelegate::checkCoursesTask(bool force) {
    const bool ok = co_await courseSaver_.refreshList();
    if (!ok) {
        lastCourseCheck_ = distantPast;
        if (force)
            offlinePages_.message =
                "Could not reach the course site. Open Courses once, then try again.";
    }
    coursesChanged();
}

void AppDelegate::coursesChanged() {
    spawn(loop_, coursesChangedTask());
}

Task<void> AppDelegate::coursesChangedTask() {
    if (const auto& progress = courseSaver_.progress())
        offlinePages_.saving =
            OfflinePages::Saving{progress->title, progress->done, progress->total};
    else
        offlinePages_.saving.reset();
    baseStatus();
    reloadSavedPaneShowing("courses");
    co_return;
}

void AppDelegate::prepareCourses() {
    if (!online_ || !token_)
        return;
    if (loaded_.contains(Pane::courses)) {
        checkCourses(false);
        return;
    }
    loaded_.insert(Pane::courses);
    view(Pane::courses).load(sections::url(Section::courses).string());
}

} // namespace tolvane
