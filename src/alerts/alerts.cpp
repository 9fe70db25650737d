/*
 * Polls the forum for new notifications, posts them on the desktop and turns clicks on them into
 * pages in the window. check() keeps polls from overlapping and swallows their errors. poll()
 * fetches the list, lets plan() choose what is new against the id stored in defaults_, stores the
 * new id and only then posts. Ended downloads skip the plan and go through postAlone(), which
 * checks the same permission status.
 */
#include "alerts/alerts.hpp"

#include <algorithm>

namespace tolvane {

bool Alerts::wanted() const {
    return defaults_.boolean(wantedKey).value_or(true);
}

void Alerts::setWanted(bool wanted) {
    defaults_.set(wantedKey, wanted);
}

void Alerts::start() {
    notifier_.setClickHandler([this](const Json& userInfo) { opened(userInfo); });
}

Task<bool> Alerts::enable() {
    try {
        co_return co_await notifier_.authorize();
    } catch (...) {
        co_return false;
    }
}

void Alerts::reset() {
    defaults_.remove(lastKey);
    notifier_.removeAllDelivered();
}

Task<void> Alerts::check() {
    if (!wanted() || checking_)
        co_return;
    // Cleared by the destructor of `done`, so it falls back to false whether poll() finishes,
    // returns early or throws. A flag left set would stop later checks.
    checking_ = true;
    struct Done {
        bool& checking;
        ~Done() { checking = false; }
    } done{checking_};
    try {
        co_await poll();
    } catch (...) {
        // A failed fetch or a failing notification service: try again next time.
    }
}

Task<void> Alerts::poll() {
    const Json answer = co_await forum_.json(std::string(notificationsPath));
    auto planned = plan(answer, defaults_.integer(lastKey).value_or(0));
    if (!planned)
        co_return;
    // Seen before anything is posted: a poll that fails half-way, or finds
    // notifications not allowed, never posts these ids later.
    defaults_.set(lastKey, planned->seen);
    if (planned->posts.empty())
        co_return;
    const auto status = co_await notifier_.status();
    if (status != Notifier::Status::authorized && status != Notifier::Status::provisional)
        co_return;
    for (auto& notification : planned->posts) {
        try {
            (void)co_await notifier_.post(std::move(notification));
        } catch (...) {
            // Refused: the others still go out.
        }
    }
}

void Alerts::downloadEnded(const std::string& file, std::optional<std::string> failure) {
    if (wanted())
        spawn(loop_, postAlone(downloadNotification(file, failure)));
}

Task<void> Alerts::postAlone(Notification notification) {
    const auto status = co_await notifier_.status();
    if (status != Notifier::Status::authorized && status != Notifier::Status::provisional)
        co_return;
    (void)co_await notifier_.post(std::move(notification));
}

void Alerts::opened(const Json& userInfo) {
    auto path = json::string(userInfo, "path").value_or("");
    const bool chat = json::boolean(userInfo, "chat").value_or(false);
    const Section section = chat ? Section::chat : Section::activity;
    if (!isForumPath(path))
        path = std::string(sections::path(Section::activity));
    // Runs later on the loop, so the lambda owns its path, and `open` is looked up when it runs,
    // not when the click arrives.
    loop_.post([this, path = std::move(path), section] {
        if (open)
            open(path, section);
    });
}

bool Alerts::isForumPath(std::string_view path) {
    // "/" alone passes: substr(1, 1) is then empty, where indexing would read past the end. An
    // empty path fails starts_with first, so substr never starts out of range.
    if (!path.starts_with('/') || path.substr(1, 1) == "/" || path.substr(1, 1) == "\\")
        return false;
    return std::none_of(path.begin(), path.end(), [](char c) {
        // Where char is signed, UTF-8 bytes above 0x7F are negative and would count as below 0x20
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool Alerts::toggleWanted(ShowCallback show) {
    const bool nowWanted = !wanted();
    setWanted(nowWanted);
    if (nowWanted)
        spawn(loop_, confirmEnabled(std::move(show)));
    // Returned before the permission request is answered; a refusal shows a message but leaves the
    // stored choice on.
    return nowWanted;
}

Task<void> Alerts::confirmEnabled(ShowCallback show) {
    // Awaited on its own line: GCC 12 mis-compiles co_await inside "&&".
    const bool granted = co_await enable();
    if (!granted && show)
        show(turnedOffMessage(notifier_.settingsPlace()));
}

} // namespace tolvane
