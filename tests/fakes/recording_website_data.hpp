#pragma once
#include "fakes/gate.hpp"
#include "platform/website_data.hpp"

namespace tolvane::testing {

// The web views' stored data. Each removal counts itself, then waits at its
// gate; both gates start open, so removals finish at once unless the test
// closes one (`holdCaches`, `holdAll`) to make them wait or never end.
class RecordingWebsiteData final : public WebsiteData {
public:
    Task<void> removeCaches() override {
        ++cacheRemovals;
        if (holdCaches)
            co_await cachesGate;
        ++cacheRemovalsDone;
    }
    Task<void> removeAll() override {
        ++allRemovals;
        if (holdAll)
            co_await allGate;
        ++allRemovalsDone;
    }

    bool holdCaches = false;
    bool holdAll = false;
    Gate cachesGate;
    Gate allGate;
    int cacheRemovals = 0;
    int cacheRemovalsDone = 0;
    int allRemovals = 0;
    int allRemovalsDone = 0;
};

} // namespace tolvane::testing
