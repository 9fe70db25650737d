#pragma once
#include <memory>
#include <utility>

namespace tolvane {

// Lets a callback that may run after its object has gone (a dialog's answer, a
// posted job) find that out: wrap it with `guard`, and it does nothing then.
// A member of the object it guards; neither copied nor moved with it.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    template <class F> auto guard(F fn) const {
        return [alive = std::weak_ptr<const int>(token_), fn = std::move(fn)](auto&&... args) {
            if (!alive.expired())
                fn(std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

} // namespace tolvane
