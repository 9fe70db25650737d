#pragma once
#include "support/task.hpp"

namespace tolvane {

// What the web views keep on disk and in memory for the sites they showed.
class WebsiteData {
public:
    virtual ~WebsiteData() = default;
    // Removes the caches (disk, memory, fetch, offline application cache);
    // ends when they are gone.
    virtual Task<void> removeCaches() = 0;
    // Removes every kind of website data: cookies, storage, caches, databases.
    virtual Task<void> removeAll() = 0;
};

} // namespace tolvane
