#pragma once
#include "core/section.hpp"
#include "forum/forum.hpp"
#include "platform/defaults.hpp"
#include "platform/notifier.hpp"
#include "support/event_loop.hpp"
#include "support/json.hpp"
#include "support/shared.hpp"
#include "support/task.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Desktop notifications of new forum activity. Each poll reads the forum's
// notification list, remembers the highest id seen, and posts what is new
// since the previous poll in the app's own words; a click on a notification
// opens its page in the window through `open`.
class Alerts : public SharedInstance<Alerts> {
public:
    static constexpr std::string_view lastKey = "alerts.last"; // highest id seen
    static constexpr std::string_view wantedKey = "alerts.on"; // the member's choice
    static constexpr std::string_view notificationsPath = "/notifications.json?limit=30";
    // The most notifications a poll posts one by one; above it, the newest
    // showEach − 1 are posted and a summary stands for the rest.
    static constexpr std::size_t showEach = 4;
    // Notification types that are never posted.
    static constexpr std::array<std::int64_t, 4> quiet{5, 12, 19, 25};
    // Said when the member wants notifications the desktop does not allow.
    static std::string turnedOffMessage(std::string_view settingsPlace) {
        return "Notifications are turned off for Tolvane in " + std::string(settingsPlace) + ".";
    }

    // Opens a forum path in the pane of a section, bringing the window forward.
    using OpenCallback = std::function<void(std::string path, Section section)>;
    // Shows a sentence to the member in an alert.
    using ShowCallback = std::function<void(std::string message)>;

    // What one answer of the forum means for the notifications.
    struct Plan {
        std::int64_t seen = 0; // what "alerts.last" becomes
        // In posting order: the new entries oldest first, then any summary.
        std::vector<Notification> posts;
    };

    Alerts(Forum& forum, Notifier& notifier, Defaults& defaults, EventLoop& loop)
        : forum_(forum), notifier_(notifier), defaults_(defaults), loop_(loop) {}
    Alerts(const Alerts&) = delete;
    Alerts& operator=(const Alerts&) = delete;

    // The member's choice: the stored Boolean, true when there is none.
    bool wanted() const;
    void setWanted(bool wanted);

    // Routes clicks on posted notifications to `open`. Called once at launch.
    void start();
    // Asks for permission to notify; false when refused or the request failed.
    Task<bool> enable();
    // Forgets the ids seen (the next poll posts nothing) and withdraws the
    // notifications still shown. For a new member and at sign-out.
    void reset();
    // One poll. Never fails towards the caller; does nothing while notifications
    // are not wanted or while another poll runs.
    Task<void> check();
    bool checking() const { return checking_; }
    // A notification was clicked: opens its path (Activity's when it has none,
    // or one that is not a forum path) in the Chat section for chat
    // notifications, else in Activity, on the loop. The user info comes from
    // outside the app: any program on the session bus can click.
    void opened(const Json& userInfo);
    // The menu item: flips `wanted` and gives the new value for its check mark.
    // Turning notifications on asks for permission and, when that is refused,
    // shows turnedOffMessage through `show`.
    bool toggleWanted(ShowCallback show);

    // A download ended: saved as `file`, or, with a `failure` (why, in a
    // sentence), not saved as `file`. Posted like the forum's notifications,
    // only while they are wanted; a click on it opens nothing.
    void downloadEnded(const std::string& file, std::optional<std::string> failure);

    OpenCallback open;

    // The reading of the forum's answer against the highest id seen before
    // (0: nothing seen yet, so nothing is posted). Absent when the answer holds
    // no "notifications" array of objects: the poll then changes nothing.
    static std::optional<Plan> plan(const Json& answer, std::int64_t last);
    // The notification for one entry of the forum's list.
    static Notification notification(const Json& entry);
    // The one notification that stands for `rest` more new ones.
    static Notification summary(std::size_t rest, std::int64_t maxId);
    // The notification for a download that ended (see downloadEnded).
    static Notification downloadNotification(std::string_view file,
                                             const std::optional<std::string>& failure);
    // The title for an entry, worded by its type.
    static std::string title(const Json& entry);
    // The few HTML entities of forum titles decoded, "&amp;" first.
    static std::string plain(std::string_view text);
    // "/chat/c/<slug or ->/<channel id>[/<message id>]" for chat notifications.
    static std::optional<std::string> chatPath(const Json& data);
    // Whether `path`, put after the forum's address, keeps the window on the
    // forum host: it begins with one "/" (a browser reads "//host" and "/\host"
    // as another host) and holds no control character (which a browser drops
    // before it reads the address).
    static bool isForumPath(std::string_view path);

private:
    Task<void> poll();
    Task<void> confirmEnabled(ShowCallback show);
    Task<void> postAlone(Notification notification);

    Forum& forum_;
    Notifier& notifier_;
    Defaults& defaults_;
    EventLoop& loop_;
    bool checking_ = false;
};

} // namespace tolvane
