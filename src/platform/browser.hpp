#pragma once
#include <string>

namespace tolvane {

// The member's default web browser (or whatever handles the address's scheme).
class Browser {
public:
    virtual ~Browser() = default;
    // Opens `address` outside the app; returns at once. False when nothing
    // could be asked to open it.
    virtual bool open(const std::string& address) = 0;
};

} // namespace tolvane
