// What a web pane downloads, where, and for whom.
#include "web_pane_fixture.hpp"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::PageServer;
using testing::Recorder;
using testing::spinUntil;
using testing::WebPaneTest;

// The server suggests the name "../report.bin", so finding report.bin directly in the download
// folder also shows that the path part of a suggestion is dropped.
TEST_F(WebPaneTest, ADownloadStillDownloadsIntoTheDownloadFolder) {
    std::optional<std::string> file;
    session.onDownloadFinished = [&](const std::string& f) { file = f; };
    server.pages["/dl"] = "<a id=go href=\"/file.bin\">file</a>";
    ASSERT_TRUE(load(server.url("/dl")));
    script("document.getElementById('go').click()");
    ASSERT_TRUE(spinUntil([&] { return file.has_value(); }));
    EXPECT_EQ(std::filesystem::path(*file).parent_path(), WebSession::downloadFolder());
    EXPECT_EQ(std::filesystem::path(*file).filename(), "report.bin");
    std::ifstream in(*file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x01\x02payload");
    // This test leaves session.downloads alone, so the file lands in the default folder and not in
    // a temporary one, and has to be removed by hand.
    std::filesystem::remove(*file);
}

// Every download of a session by address, and how it ended: "finished" or
// "failed".
struct DownloadLog {
    // The handlers keep a pointer to this object, so it must stay where it was built for as long
    // as they are connected.
    explicit DownloadLog(WebKitNetworkSession* session) {
        signals.add<void(WebKitNetworkSession*, WebKitDownload*)>(
            session, "download-started", [this](WebKitNetworkSession*, WebKitDownload* download) {
                // Read once at the start and copied into both handlers, so that both ends of a
                // download are filed under the same address.
                const std::string uri =
                    webkit_uri_request_get_uri(webkit_download_get_request(download));
                signals.add<void(WebKitDownload*, GError*)>(
                    download, "failed",
                    [this, uri](WebKitDownload*, GError*) { ended[uri] = "failed"; });
                // WebKit emits "finished" after "failed" as well. try_emplace leaves an existing
                // entry alone, so a failed download stays "failed"; a plain assignment would turn
                // it into "finished".
                signals.add<void(WebKitDownload*)>(
                    download, "finished",
                    [this, uri](WebKitDownload*) { ended.try_emplace(uri, "finished"); });
            });
    }
    std::map<std::string, std::string> ended;
    // Declared after the map, so it is destroyed before the map that the handlers write to.
    glib::Connections signals;
};

// Three frames try to download: one by a timed navigation, one by a timed click on a download
// attribute, and one by a click from the test's script. The page itself then makes the same timed
// navigation as the first frame and is allowed to.
TEST_F(WebPaneTest, AFramesDownloadNeedsTheMembersGestureThePagesOwnDoesNot) {
    testing::TempFolder downloads;
    session.downloads = downloads.path.string();
    DownloadLog log(session.network());
    // Timers of more than a second: what runs in them has no gesture.
    server.pages["/by-timer"] =
        "<script>setTimeout(() => { location = '/file.bin?by-timer' }, 1200)</script>";
    server.pages["/by-attribute"] = "<a id=a download href=\"/file.bin?by-attribute\">f</a>"
                                    "<script>setTimeout(() => a.click(), 1200)</script>";
    server.pages["/by-member"] = "<a id=a href=\"/file.bin?by-member\">f</a>";
    server.pages["/outer"] = "<iframe src=/by-timer></iframe><iframe src=/by-attribute></iframe>"
                             "<iframe id=member src=/by-member></iframe>";
    ASSERT_TRUE(load(server.url("/outer")));
    // The two refusals show up in different places. The timed navigation is stopped at its
    // response and never becomes a download, so the recorder is asked for it; the download
    // attribute does start a download, which then fails in the log.
    ASSERT_TRUE(spinUntil([&] {
        return !recorder->at("/file.bin?by-timer", NavigationStage::response).empty() &&
               log.ended.contains(server.url("/file.bin?by-attribute"));
    }));

    // The click runs directly in the script and not in a timer, which is what sets this frame
    // apart from the other two.
    script("document.getElementById('member').contentDocument.getElementById('a').click()");
    ASSERT_TRUE(spinUntil([&] { return log.ended.contains(server.url("/file.bin?by-member")); }));
    script("setTimeout(() => { location = '/file.bin?main' }, 1200)");
    ASSERT_TRUE(spinUntil([&] { return log.ended.contains(server.url("/file.bin?main")); }));

    // The whole map is compared, so the absence of "by-timer" is checked as well: no download was
    // started for it.
    EXPECT_EQ(log.ended, (std::map<std::string, std::string>{
                             {server.url("/file.bin?by-attribute"), "failed"},
                             {server.url("/file.bin?by-member"), "finished"},
                             {server.url("/file.bin?main"), "finished"},
                         }));
    // Both finished downloads were offered under the same name, so two files mean that the second
    // did not replace the first and that the failed one left nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads.path), {}), 2);
}

TEST_F(WebPaneTest, ADownloadWhoseFolderCannotBeMadeFailsAndSaysWhy) {
    testing::TempFolder root;
    // A plain file stands where a parent folder is needed, so creating "taken/Downloads" has to
    // fail.
    std::ofstream(root.path / "taken") << "a file where the folder would be";
    const auto folder = root.path / "taken" / "Downloads";
    session.downloads = folder.string();
    DownloadLog log(session.network());
    std::optional<std::pair<std::string, std::string>> failed;
    std::optional<std::string> finished;
    session.onDownloadFailed = [&](const std::string& file, const std::string& reason) {
        failed.emplace(file, reason);
    };
    session.onDownloadFinished = [&](const std::string& file) { finished = file; };
    server.pages["/dl"] = "<a id=go href=\"/file.bin\">file</a>";
    ASSERT_TRUE(load(server.url("/dl")));
    script("document.getElementById('go').click()");
    // Waits for the download to end in either way, so a wrong outcome shows in the checks below
    // and not as a wait that runs out.
    ASSERT_TRUE(spinUntil([&] { return log.ended.contains(server.url("/file.bin")); }));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->first, (folder / "report.bin").string());
    EXPECT_THAT(failed->second, ::testing::HasSubstr(folder.string() + " cannot be made"));
    // WebKit's own "finished" follows a failure too, so this makes sure that it is not passed on
    // as a success.
    EXPECT_FALSE(finished.has_value());
}

TEST(DownloadNames, StayInTheFolderAndNeverReplaceAFile) {
    testing::TempFolder folder;
    std::ofstream(folder.path / "a.txt") << "x";
    const std::string base = folder.path.string();
    // Only the part after the last slash or backslash is kept, and a leading dot is dropped. Where
    // nothing is left, as with ".." or an empty name, the file is called "download".
    const struct {
        const char* suggested;
        const char* expected;
    } cases[] = {{"a.txt", "a (2).txt"}, {"../../etc/passwd", "passwd"},
                 {"..", "download"},     {".bashrc", "bashrc"},
                 {"", "download"},       {"dir\\b.pdf", "b.pdf"}};
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::path(WebSession::downloadPath(base, c.suggested)).filename(),
                  c.expected)
            << c.suggested;
}

std::string times(std::string_view text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

TEST(DownloadNames, DropControlAndDirectionCharactersAndFitInto255BytesKeepingTheType) {
    testing::TempFolder folder;
    const std::string e = "\xC3\xA9"; // é, two bytes
    // 125 times two bytes plus four for ".txt" is 254 bytes, the longest such name that fits, as
    // one more é would make 256. It is what the 200 é below would be cut to, so that case also
    // needs a number.
    std::ofstream(folder.path / (times(e, 125) + ".txt")) << "x";
    // The limit counts bytes. 251 letters and ".pdf" make 255. With " (2).txt" taking 8 bytes, 247
    // remain, which hold 123 whole é, or 246 bytes. The 300 y are too long to be kept as a type,
    // so the name is simply cut at 255.
    const struct {
        std::string suggested, expected;
    } cases[] = {
        {"line\nbreak\t.txt", "linebreak.txt"},
        {"a\x7F\xC2\x85z.txt", "az.txt"},           // DEL, NEL
        {"invoice\u202Efdp.exe", "invoicefdp.exe"}, // right-to-left override
        {"\u2066name\u2069\u200F.pdf", "name.pdf"}, // isolate, right-to-left mark
        {"\x01../.profile", "profile"},
        {"caf\xE9.txt", "caf\xEF\xBF\xBD.txt"}, // not UTF-8: a replacement character
        {std::string(300, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
        // 125 é and ".txt" are taken; the number's room comes off the name.
        {times(e, 200) + ".txt", times(e, 123) + " (2).txt"},
        {"x." + std::string(300, 'y'), "x." + std::string(253, 'y')}, // no type that long
    };
    for (const auto& c : cases) {
        const auto name =
            std::filesystem::path(WebSession::downloadPath(folder.path.string(), c.suggested))
                .filename()
                .string();
        EXPECT_EQ(name, c.expected) << c.suggested;
        EXPECT_LE(name.size(), 255u);
        // A cut in the middle of an é would leave half a character, which this check would catch.
        EXPECT_TRUE(g_utf8_validate(name.data(), gssize(name.size()), nullptr));
    }
}

// Follows the order of a real download: the navigation is noted, the response is judged if there
// is one, and then the start is judged. An unknown frame without a gesture is refused, unless the
// response is known to be the main frame's.
TEST(DownloadGateTest, AFramesDownloadNeedsAGestureThePagesOwnDoesNot) {
    using F = NavigationFrame;
    const struct {
        const char* what;
        bool gesture;
        F frame;
        std::optional<bool> responseInMainFrame; // absent: a download attribute
        bool allowed;
    } cases[] = {
        {"frame's response without a gesture", false, F::unknown, false, false},
        {"frame's response after a click", true, F::unknown, false, true},
        {"main frame's response without a gesture", false, F::unknown, true, true},
        {"download attribute without a gesture", false, F::unknown, std::nullopt, false},
        {"download attribute in a frame", false, F::sub, std::nullopt, false},
        {"download attribute after a click", true, F::unknown, std::nullopt, true},
        {"download attribute known in the main frame", false, F::main, std::nullopt, true},
    };
    const std::string file = "https://forum.example/f.bin";
    for (const auto& c : cases) {
        // A new gate for each case, so that nothing noted for one address carries over to the next
        // case.
        DownloadGate gate;
        // The navigation has a fragment and the later questions do not, so the gate must match
        // addresses without it.
        gate.navigation(file + "#part", c.gesture, c.frame);
        bool allowed = true;
        if (c.responseInMainFrame)
            allowed = gate.allowsResponse(file, *c.responseInMainFrame);
        // A refused response never becomes a download, so the start is asked about only after a
        // yes.
        if (allowed)
            allowed = gate.allowsStart(file);
        EXPECT_EQ(allowed, c.allowed) << c.what;
    }

    // The context menu's downloads come from no navigation; a page shown is
    // no download.
    DownloadGate gate;
    EXPECT_TRUE(gate.allowsStart(file));
    // Alone, this navigation would have the start refused, as in the table's fourth case. shown()
    // ends its effect, so a later download of the same address is allowed again.
    gate.navigation(file, false, F::unknown);
    gate.shown(file);
    EXPECT_TRUE(gate.allowsStart(file));
}

} // namespace
} // namespace tolvane
