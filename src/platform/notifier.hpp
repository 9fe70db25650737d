#pragma once
#include "support/json.hpp"
#include "support/task.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace tolvane {

// One desktop notification, shown as soon as it is posted.
struct Notification {
    // Unique per notification; posting the same identifier again replaces it.
    std::string identifier;
    std::string title;
    std::string body;
    // Whether the desktop's default notification sound plays.
    bool sound = false;
    // Handed back unchanged when the member clicks the notification: a JSON
    // object of texts, numbers and Booleans only. Empty: a click opens nothing.
    Json userInfo = Json::object();

    friend bool operator==(const Notification&, const Notification&) = default;
};

// The desktop's notification service.
class Notifier {
public:
    // Whether the app may show notifications.
    enum class Status { notDetermined, denied, authorized, provisional };
    // Called, on the app's loop, with the user info of a clicked notification.
    using ClickHandler = std::function<void(const Json& userInfo)>;

    virtual ~Notifier() = default;

    // Asks for permission to show notifications with sound (and a badge);
    // true when granted. A request that fails gives false.
    virtual Task<bool> authorize() = 0;
    virtual Task<Status> status() = 0;
    // Shows `notification`; true when the service accepted it.
    virtual Task<bool> post(Notification notification) = 0;
    // Withdraws every notification of the app that is still shown.
    virtual void removeAllDelivered() = 0;
    // Replaces the click handler; an empty one drops clicks.
    virtual void setClickHandler(ClickHandler handler) = 0;
    // Where the member turns the app's notifications back on, as a sentence
    // names it: "Settings › Notifications".
    virtual std::string settingsPlace() const { return std::string(unknownDesktopSettings); }
    static constexpr std::string_view unknownDesktopSettings =
        "the desktop's notification settings";
};

} // namespace tolvane
