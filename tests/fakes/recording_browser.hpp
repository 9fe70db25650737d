#pragma once
#include "platform/browser.hpp"

#include <string>
#include <vector>

namespace tolvane::testing {

// The member's browser: records every address handed to it.
class RecordingBrowser final : public Browser {
public:
    bool open(const std::string& address) override {
        opened.push_back(address);
        return opens;
    }

    std::vector<std::string> opened;
    bool opens = true;
};

} // namespace tolvane::testing
