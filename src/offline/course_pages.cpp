/*
 * Builds the HTML for the list of saved courses, for one saved course and for the notice that
 * replaces a course whose confirmation has run out. The list page gathers what is stored and the
 * account's course list, then sorts the courses into saved, enrolled but not saved, and not
 * enrolled. Actions are ordinary links under "do/", so nothing here changes a course; a page shows
 * the state found while it is built. An Open link leads to the course page, which checks the
 * course again before it shows the contents.
 */
#include "offline/markup.hpp"
#include "offline/offline_pages.hpp"

#include <cmath>
#include <set>

namespace tolvane {

namespace {

// Puts `href` and `label` into the markup as given, so callers pass a finished link and fixed
// text, not titles that still need escaping.
std::string button(std::string_view cls, const std::string& href, std::string_view label) {
    return "<a class=\"" + std::string(cls) + "\" href=\"" + href + "\">" + std::string(label) +
           "</a>";
}

// The address of an action on one course: "stop" gives "do/stop/" followed by the id in its path
// form, passed through link().
std::string command(std::string_view action, std::string_view courseId) {
    return OfflinePages::link("do/" + std::string(action) + "/" + markup::idSegment(courseId));
}

// The share of items saved, cut toward zero and kept within the bar.
long long percentDone(std::int64_t done, std::int64_t total) {
    // A total that is not known yet gives an empty bar instead of a division by zero.
    if (total < 1)
        return 0;
    // 199 of 200 is 99.5 and shows as 99, so the bar fills only once `done` reaches `total`.
    double percent = std::trunc(double(done) / double(total) * 100.0);
    return percent < 0 ? 0 : percent > 100 ? 100 : (long long)percent;
}

std::string backToCourses() {
    return "<a class=\"back\" href=\"" + OfflinePages::link("courses") + "\">‹ Saved courses</a>";
}

} // namespace

std::string OfflinePages::coursesPage() {
    std::string body =
        "<h1>Saved courses</h1>" + searchForm("") +
        "<p class=\"note\">Save a course you are enrolled in and use it with "
        "no connection: every lesson and practice set, with its pictures and audio. Videos, "
        "marked attempts and your progress need a connection.</p>";
    // These three answers steer the status line, the rows of unsaved courses and the closing
    // button; savedRow asks the context again for its own row.
    const auto saving = context_.courseBeingSaved();
    const bool online = context_.networkUp();
    const bool signedIn = context_.memberSignedIn();
    // A running save takes the place of a waiting message, which is shown once no save is under
    // way.
    if (saving) {
        const auto& [title, done, total] = *saving;
        body += "<div class=\"status\">Saving <b>" + escaped(title) +
                "</b>: " + std::to_string(done) + " of " +
                (total < 1 ? "…" : std::to_string(total)) + " " +
                "<div class=\"bar\"><i style=\"width:" + std::to_string(percentDone(done, total)) +
                "%\"></i></div></div>";
    } else if (message_) {
        body += "<div class=\"status\">" + escaped(*message_) + "</div>";
    }

    std::vector<SavedCourse> saved;
    std::set<std::string> savedIds;
    // An id whose course cannot be loaded is passed over and stays out of `savedIds`, so an
    // enrolled course of that id still appears further down as not saved.
    for (const auto& id : courses_.savedIds()) {
        if (auto course = courses_.course(id)) {
            // The id has to be copied before the next line moves the course away.
            savedIds.insert(course->id);
            saved.push_back(std::move(*course));
        }
    }
    if (!saved.empty()) {
        body += "<h2>On this computer</h2>";
        for (const auto& course : saved)
            body += savedRow(course, saving.has_value());
    }

    // The listed courses go into two strings in one pass, so that the enrolled ones can be printed
    // first whatever order the list has.
    auto listed = courses_.list();
    std::string mine, others;
    for (const auto& c : listed) {
        if (!c.enrolled) {
            others += "<div class=\"row off\"><b>" + escaped(c.title) +
                      "</b><span>Not in your plan. Enrolled courses can be saved.</span></div>";
            continue;
        }
        // Already shown in the section above, with its own buttons.
        if (savedIds.count(c.id))
            continue;
        // The save in progress tells its title and counts but no id, so the title is what links it
        // to a row.
        bool savingThis = saving && saving->title == c.title;
        mine += "<div class=\"row\"><b>" + escaped(c.title) + "</b><span>" +
                (savingThis ? "Saving now" : "Not saved yet") + "</span><div class=\"acts\">";
        // One save at a time: while another course is being saved, or without a connection, the
        // row stays but has no button.
        if (savingThis)
            mine += button("btn", command("stop", c.id), "Stop");
        else if (online && !saving)
            mine += button("btn main", command("save", c.id), "Save for offline");
        mine += "</div></div>";
    }
    if (!mine.empty())
        body += "<h2>Your courses</h2>" + mine;
    if (!others.empty())
        body += "<h2>Other courses</h2>" + others;

    // Being signed out is tested first, so that text appears with or without a connection; the
    // other two differ by whether the list can still arrive.
    if (listed.empty() && saved.empty()) {
        std::string_view text =
            !signedIn ? "Sign in to see the courses in your plan."
            : online
                ? "Your courses are being looked up. Open Courses once if this list stays "
                  "empty."
                : "No course is saved on this computer yet. Courses can be saved while you are "
                  "online.";
        body += "<p class=\"empty\">" + std::string(text) + "</p>";
    }
    if (online && signedIn && !saving) {
        body += "<p>" + button("btn", link("do/refresh/all"), "Check my courses again") + "</p>";
    }
    return page("Saved courses", body, false);
}

// `busy` means that some course is being saved, not necessarily this one.
std::string OfflinePages::savedRow(const SavedCourse& course, bool busy) {
    std::string line = markup::counted(course.lessons(), "lesson", "lessons") + " · " +
                       markup::counted(course.exercises(), "practice set", "practice sets") +
                       " · saved " + savedAgo(course.savedAt);
    if (!course.complete)
        line += " · not complete yet";
    std::string row = "<div class=\"row\"><b>" + escaped(course.title) + "</b><span>" +
                      escaped(line) + "</span><div class=\"acts\">";
    // A course past its confirmation keeps its row and can still be updated or removed; just the
    // Open button gives way to the explanation.
    if (course.usable(clock_.now()))
        row += button("btn main", link("course/" + markup::idSegment(course.id)), "Open");
    else
        row += "<span>Connect to the internet once to keep using this course (saved courses are "
               "confirmed every 30 days).</span>";
    std::string remove = button("btn", command("remove", course.id), "Remove from this computer");
    const bool online = context_.networkUp();
    // During a save no row offers Update or Remove, and Stop appears on the row of the course
    // being saved.
    if (busy) {
        const auto saving = context_.courseBeingSaved();
        if (saving && saving->title == course.title)
            row += button("btn", command("stop", course.id), "Stop");
    } else if (online) {
        // Both labels send the same "update" command; an incomplete course is merely worded
        // differently.
        row += button("btn", command("update", course.id),
                      course.complete ? "Update" : "Finish saving");
        row += remove;
    } else {
        // Updating needs the network, removing does not, so it stays on offer offline.
        row += remove;
    }
    return row + "</div></div>";
}

std::string OfflinePages::coursePage(std::string_view id) {
    auto course = courses_.course(id);
    if (!course)
        return page("Not saved",
                    backToCourses() + "<h1>This course is not saved on this computer</h1>", false);
    // Checked here as well as in the list, since time may have passed since the list was drawn and
    // the address can be opened without it.
    if (!course->usable(clock_.now()))
        return locked(*course);
    std::string body = backToCourses() + "<h1>" + escaped(course->title) +
                       "</h1><p class=\"note\">Saved copy · " + std::to_string(course->lessons()) +
                       " lessons · " + std::to_string(course->exercises()) + " practice sets";
    if (!course->complete)
        body += " · some items are not saved yet";
    body += "</p>";
    std::string itemBase = "course/" + markup::idSegment(id) + "/item/";
    for (const auto& part : course->parts) {
        // A part without a title adds its items with no heading of their own.
        if (!part.title.empty())
            body += "<h2>" + escaped(part.title) + "</h2>";
        for (const auto& item : part.items) {
            // Every kind other than "lesson" is labelled a practice set.
            std::string_view label = item.kind == "lesson" ? "Lesson" : "Practice set";
            if (item.saved) {
                body += "<a class=\"row\" href=\"" + link(itemBase + markup::idSegment(item.id)) +
                        "\"><b>" + escaped(item.title) + "</b><span>" + std::string(label) +
                        "</span></a>";
            } else {
                // An item not stored yet keeps its place in the outline, but as plain text without
                // a link.
                body += "<div class=\"row off\"><b>" + escaped(item.title) + "</b><span>" +
                        std::string(label) + " · not saved yet</span></div>";
            }
        }
    }
    return page(course->title, body, false);
}

// Shows the title and the reason but none of the items; the stored course itself is left
// untouched.
std::string OfflinePages::locked(const SavedCourse& course) {
    return page(
        course.title,
        backToCourses() + "<h1>" + escaped(course.title) +
            "</h1><p class=\"note\">Connect to the internet once to keep using this course. "
            "Saved courses are confirmed against your plan every 30 days.</p>",
        false);
}

} // namespace tolvane
