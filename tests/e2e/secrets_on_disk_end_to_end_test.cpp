// What the app leaves on disk: its secrets and the member's saved text are
// never there in the clear.
#include "build_settings.hpp"
#include "end_to_end_fixture.hpp"
#include "support/encoding.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

std::string hex(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The ways a secret could be written out: as it is, in hex and in Base64
// (standard, URL-safe, and a PEM body's first line).
std::vector<std::pair<std::string, std::string>> formsOf(const std::string& name,
                                                         const std::string& secret) {
    std::string base64 = base64Encode(secret);
    std::string urlSafe = base64;
    for (char& c : urlSafe)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!urlSafe.empty() && urlSafe.back() == '=')
        urlSafe.pop_back();
    return {{name + " (raw)", secret},
            {name + " (hex)", hex(secret, false)},
            {name + " (HEX)", hex(secret, true)},
            {name + " (Base64)", base64},
            {name + " (Base64, URL-safe)", urlSafe},
            {name + " (a PEM line)", base64.substr(0, 64)}};
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST_F(EndToEnd, NoSecretOrSavedTextIsOnDiskInTheClear) {
    const auto started = fs::file_time_type::clock::now();
    signIn();
    ASSERT_NO_FATAL_FAILURE(saveCourse("alm-pt"));
    ASSERT_TRUE(topicSaved("101"));
    // Both pass through the web view once, as the member reads them.
    runScript("saved", "location.href = 'tqoffline://topic/101', true");
    ASSERT_TRUE(waitForPage("saved", "document.body.innerText.includes('Glad to be here.')",
                            "the saved topic"));
    runScript("saved", "location.href = 'tqoffline://course/alm-pt', true");
    ASSERT_TRUE(waitForPage("saved", "!!document.querySelector('a[href$=\"/item/l-101\"]')",
                            "the saved course"));
    runScript("saved", "document.querySelector('a[href$=\"/item/l-101\"]').click(), true");
    ASSERT_TRUE(waitForPage("saved", "document.body.innerText.includes('difference between high')",
                            "the saved lesson"));

    std::vector<std::pair<std::string, std::string>> sought;
    for (const char* item : {"site-session", "offline-key", "rsa-private"}) {
        const auto secret = keyringItem(item);
        ASSERT_TRUE(secret && secret->size() >= 16) << "no " << item << " in the keyring";
        for (auto& form : formsOf(item, *secret))
            sought.push_back(std::move(form));
    }
    sought.emplace_back("a saved post", "Glad to be here. Where do I find the courses?");
    sought.emplace_back("a saved lesson", "difference between high and low water");

    // The member's own browser and desktop files are not the app's, nor is the
    // site's state (it keeps the members' tokens).
    const std::vector<fs::path> notTheApps = {browserFolder(), dataHome() / "applications",
                                              configHome() / "mimeapps.list", siteFolder()};
    std::size_t scanned = 0;
    auto scan = [&](const fs::path& folder, bool onlyNew) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(
                 folder, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            const auto& path = it->path();
            if (std::any_of(notTheApps.begin(), notTheApps.end(), [&](const fs::path& other) {
                    return path.string().rfind(other.string(), 0) == 0;
                })) {
                continue;
            }
            if (!it->is_regular_file(ec) || (onlyNew && it->last_write_time(ec) < started) ||
                it->file_size(ec) > 64 * 1024 * 1024)
                continue;
            const std::string text = contents(path);
            ++scanned;
            for (const auto& [what, form] : sought)
                EXPECT_EQ(text.find(form), std::string::npos) << what << " is in " << path;
        }
    };
    for (const auto& folder : {dataHome(), configHome(), cacheHome(), stateHome(), tempFolder()})
        scan(folder, false);
    // Elsewhere in the temporary folder, what was written since the test began
    // (the home above lies inside it, and is seen again).
    scan(fs::temp_directory_path(), true);
    EXPECT_GT(scanned, 3u) << "the app wrote nothing at all?";
    EXPECT_TRUE(fs::exists(appLog())) << "the app's log was not kept, so not scanned";
}

} // namespace
} // namespace tolvane::testing
