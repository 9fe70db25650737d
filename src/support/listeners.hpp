#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tolvane {

// A list of callbacks that one object tells of its events. Each listener stays
// registered for as long as the Subscription that `add` gave lives; either the
// subscription or the list may go first.
template <class... Args> class Listeners {
    struct Slots {
        std::map<std::uint64_t, std::function<void(Args...)>> byId;
        std::uint64_t next = 1;
    };

public:
    class [[nodiscard]] Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                slots_ = std::move(other.slots_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset() {
            if (auto slots = slots_.lock())
                slots->byId.erase(id_);
            slots_.reset();
            id_ = 0;
        }

    private:
        friend class Listeners;
        Subscription(std::weak_ptr<Slots> slots, std::uint64_t id)
            : slots_(std::move(slots)), id_(id) {}
        std::weak_ptr<Slots> slots_;
        std::uint64_t id_ = 0;
    };

    Listeners() = default;
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    Subscription add(std::function<void(Args...)> listener) {
        const auto id = slots_->next++;
        slots_->byId.emplace(id, std::move(listener));
        return Subscription(slots_, id);
    }

    // Calls every listener in the order they were added. One may add or drop
    // listeners while it is called: only those still registered when their
    // turn comes are called.
    void notify(Args... args) const {
        if (slots_->byId.empty())
            return;
        std::vector<std::uint64_t> ids;
        for (const auto& [id, fn] : slots_->byId)
            ids.push_back(id);
        for (auto id : ids) {
            auto it = slots_->byId.find(id);
            if (it != slots_->byId.end()) {
                auto fn = it->second; // survives its own unsubscription
                fn(args...);
            }
        }
    }

private:
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
};

} // namespace tolvane
