#pragma once
#include "courses/course_store.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "offline/offline_pages.hpp"
#include "search/search_index.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolvane::testing {

// The search form at the top of the saved pages, empty.
inline const std::string emptySearchForm =
    "<form class=\"search\" role=\"search\" method=\"get\" action=\"tqoffline://search\">"
    "<input type=\"search\" name=\"q\" value=\"\" placeholder=\"Search saved topics and courses\" "
    "aria-label=\"Search saved topics and courses\"><button type=\"submit\">Search</button></form>";

// An offline-pages object over its own store, in en_US and UTC, at the test
// loop's fixed time.
class OfflineFixture : public ::testing::Test {
protected:
    TempFolder folder;
    MemorySecretStore keychain;
    Secrets secrets{keychain};
    TestLoop clock;
    Store store{secrets, clock, folder.path};
    CourseStore courses{store};
    // The app's state as the pages see it; a test sets what it needs.
    struct Facts final : OfflinePages::Context {
        bool signedIn = false;
        bool online = true;
        std::optional<OfflinePages::Saving> saving;
        bool memberSignedIn() const override { return signedIn; }
        bool networkUp() const override { return online; }
        std::optional<OfflinePages::Saving> courseBeingSaved() const override { return saving; }
    } facts;
    SearchIndex search{store, secrets, clock};
    OfflinePages pages{store, CourseStore(store), search, clock, DateTexts("en_US", "UTC"), facts};

    // Saves a topic as if `ago` seconds before now.
    void saveTopic(std::int64_t id, std::string title, std::int64_t posts,
                   std::optional<std::string> group, std::string_view json, double ago = 3600) {
        clock.shiftWallClock(-ago);
        store.save(id, std::move(title), posts, std::move(group), json);
        clock.shiftWallClock(ago);
    }

    // What lies between <main> and </main> of a framed page.
    static std::string bodyOf(const std::string& page) {
        auto start = page.find("<main>");
        auto end = page.rfind("</main>");
        if (start == std::string::npos || end == std::string::npos || end < start)
            return "(not a framed page)";
        return page.substr(start + 6, end - start - 6);
    }
    static std::string titleOf(const std::string& page) {
        auto start = page.find("<title>");
        auto end = page.find("</title>");
        if (start == std::string::npos || end == std::string::npos)
            return "(no title)";
        return page.substr(start + 7, end - start - 7);
    }
    static bool hasBrandBlock(const std::string& page) {
        return page.find("@media(prefers-color-scheme:dark){") <
               page.find("<style>:root{color-scheme");
    }
};

} // namespace tolvane::testing
