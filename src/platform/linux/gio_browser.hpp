#pragma once
#include "platform/browser.hpp"

namespace tolvane {

// Opens addresses with the desktop's handler for their scheme, without waiting
// for it to start.
class GioBrowser final : public Browser {
public:
    bool open(const std::string& address) override;
};

} // namespace tolvane
