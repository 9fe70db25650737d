// The failure log: what a record may say, and that it goes nowhere until the
// app installs a writer.
#include "fakes/recording_log.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

TEST(FailureLog, AddressesKeepNoQueryFragmentOrUser) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://forum.tolvane.example/session/sso_login?sso=c2VjcmV0&sig=abc",
         "https://forum.tolvane.example/session/sso_login"},
        {"tolvane://auth?payload=SECRETPAYLOAD", "tolvane://auth"},
        {"https://member:pass@learn.tolvane.example/tq/item#ticket=xyz",
         "https://learn.tolvane.example/tq/item"},
        {"tqoffline://topic/101", "tqoffline://topic/101"},
        {"not an address at all", "(not an address)"},
        {"/relative/path?token=1", "(not an address)"},
        {"", "(not an address)"},
    };
    for (const auto& [given, logged] : cases)
        EXPECT_EQ(Log::address(given), logged) << given;
}

TEST(FailureLog, OneRecordStaysOneLineAndNothingIsWrittenWithNoLog) {
    Log::failure("store", "before any log is installed"); // goes nowhere, and is no fault
    RecordingLog log;
    Log::failure("save", "course c1\nfake: record\r\x1b[2J");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].area, "save");
    EXPECT_EQ(log.records()[0].message, "course c1 fake: record  [2J");
}

} // namespace
} // namespace tolvane::testing
