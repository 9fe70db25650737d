#pragma once
#include "platform/autostart.hpp"

#include <vector>

namespace tolvane::testing {

// A start-at-login setting in memory. `refuses` makes every change fail, as
// a read-only folder or a dismissed portal dialog does.
class FakeAutostart final : public Autostart {
public:
    bool enabled() const override { return on; }
    Task<bool> setEnabled(bool wanted) override {
        requests.push_back(wanted);
        if (refuses)
            co_return false;
        on = wanted;
        co_return true;
    }

    bool on = false;
    bool refuses = false;
    std::vector<bool> requests;
};

} // namespace tolvane::testing
