#pragma once
#include "platform/notifier.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::testing {

// A notification service that records what the app asks of it. The test sets
// the permission it grants, its status and which identifiers it refuses, and
// clicks notifications with `click`.
class RecordingNotifier final : public Notifier {
public:
    Task<bool> authorize() override {
        ++authorizeRequests;
        if (authorizeFails)
            throw std::runtime_error("the notification service is not running");
        if (grants)
            currentStatus = Status::authorized;
        else if (currentStatus == Status::notDetermined)
            currentStatus = Status::denied;
        co_return grants;
    }
    Task<Status> status() override {
        ++statusReads;
        co_return currentStatus;
    }
    // Every attempt is recorded, the refused ones too.
    Task<bool> post(Notification notification) override {
        const bool accept = !refused.contains(notification.identifier);
        if (throwOnPost.contains(notification.identifier))
            throw std::runtime_error("the notification service went away");
        posted.push_back(std::move(notification));
        co_return accept;
    }
    void removeAllDelivered() override { ++removals; }
    void setClickHandler(ClickHandler handler) override { clickHandler = std::move(handler); }

    void click(const Json& userInfo) {
        if (clickHandler)
            clickHandler(userInfo);
    }
    std::vector<std::string> identifiers() const {
        std::vector<std::string> out;
        for (const auto& n : posted)
            out.push_back(n.identifier);
        return out;
    }

    Status currentStatus = Status::authorized;
    bool grants = true;
    bool authorizeFails = false;
    std::set<std::string> refused;
    std::set<std::string> throwOnPost;

    std::vector<Notification> posted;
    int authorizeRequests = 0;
    int statusReads = 0;
    int removals = 0;
    ClickHandler clickHandler;
};

} // namespace tolvane::testing
