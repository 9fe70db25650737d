// Runs against the real Secret Service: ./dev test starts a private D-Bus session
// with an unlocked GNOME Keyring for it (tools/in-session).
#include "gui_support.hpp"
#include "platform/linux/libsecret_store.hpp"
#include "storage/secrets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Runs a shell command; its output, with what it wrote to stderr.
std::string shell(const std::string& command) {
    // The appended redirection binds to the last command of a pipeline only. pclose is the
    // deleter, so the stream is closed and the child waited for on return; a null pipe skips both
    // the deleter and the loop.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 512> chunk{};
    // fgets takes at most 511 characters a turn, so a longer line arrives in pieces that are
    // joined again here.
    while (pipe && std::fgets(chunk.data(), chunk.size(), pipe.get()))
        out += chunk.data();
    return out;
}

// What the standard command-line client sees of our items: their labels.
std::vector<std::string> labelsSeenBySecretTool(const std::string& account) {
    // The account stands between single quotes in the shell command, so it must not contain one
    // itself.
    std::istringstream out(
        shell("secret-tool search --all service org.tolvane.mac account '" + account + "'"));
    std::vector<std::string> labels;
    // The prefix is 8 characters long, so "label = Tolvane (x)" gives "Tolvane (x)"; the other
    // lines of the listing are passed over.
    for (std::string line; std::getline(out, line);)
        if (line.rfind("label = ", 0) == 0)
            labels.push_back(line.substr(8));
    return labels;
}

// Gives each test a connected store and an account of its own, and removes that account's item
// afterwards. Items a test makes under other names or services are its own to delete.
class LibsecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "run through tools/in-session (./dev test does)";
        // For process 4242 this gives "test-4242-ItemsOfOtherAccountsAreSeparate": neither another
        // test nor a run at the same time uses the same item.
        account = "test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The connection is made in the background; the session's keyring is unlocked.
        ASSERT_TRUE(testing::spinUntil([&] { return keychain.available(); }));
    }
    void TearDown() override {
        // The deletion is itself a write, so it comes before settle, which waits for it before the
        // store is destroyed.
        secrets.set(account, std::nullopt);
        EXPECT_TRUE(keychain.settle(10s)) << "writes that did not reach the keyring";
    }

    // The order of these members matters: the store is built before what uses it, and the
    // subscription, declared after the counter, is gone before the counter its callback raises.
    LibsecretStore keychain;
    Secrets secrets{keychain};
    int events = 0;
    // Subscribed before SetUp turns the main loop, so the event of the first connection is counted
    // and tests start with events at 1.
    Secrets::Subscription heard = secrets.onAvailable([this] { ++events; });
    std::string account;
};

// The main loop does not run between making the second store and the checks on it, so they see it
// while it is still connecting. The write refused then is not kept for later: once connected, the
// lookup says missing.
TEST_F(LibsecretTest, TheConnectionAnswersUnavailableUntilItStandsThenTellsTheListeners) {
    EXPECT_EQ(events, 1) << "an unlocked collection found counts as becoming available";
    LibsecretStore fresh;
    Secrets other(fresh);
    int told = 0;
    auto listening = other.onAvailable([&] { ++told; });
    EXPECT_TRUE(fresh.connecting());
    EXPECT_EQ(other.lookup(account).status, SecretStatus::unavailable);
    EXPECT_FALSE(other.setString(account, "too early"));
    ASSERT_TRUE(testing::spinUntil([&] { return told == 1; }));
    EXPECT_FALSE(fresh.connecting());
    EXPECT_EQ(other.lookup(account).status, SecretStatus::missing);
    fresh.requestUnlock(); // already unlocked: nothing to ask
    // The condition never holds, so this just turns the loop for half a second, time enough for an
    // unwanted second event to show up.
    testing::spinUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(told, 1);
}

TEST_F(LibsecretTest, ReplacingLeavesExactlyOneLabelledItem) {
    ASSERT_TRUE(secrets.set(account, Bytes("first")));
    ASSERT_TRUE(secrets.set(account, Bytes("second")));
    EXPECT_EQ(secrets.get(account), "second");
    // The store already answers with the new value above, but secret-tool is another process and
    // sees only what has reached the keyring.
    ASSERT_TRUE(keychain.settle(10s));
    EXPECT_EQ(labelsSeenBySecretTool(account),
              std::vector<std::string>{"Tolvane (" + account + ")"});
}

TEST_F(LibsecretTest, BinaryValuesEmptyValuesAndDeletion) {
    // The length is given because the value starts and ends with a zero byte, where a plain C
    // string would stop: 4 bytes, 15 characters of text and the last zero make 20.
    const Bytes key("\x00\x01\xff\x80 bytes of a key\x00", 20);
    ASSERT_TRUE(secrets.set(account, key));
    EXPECT_EQ(secrets.get(account), key);
    EXPECT_EQ(secrets.string(account), std::nullopt) << "not UTF-8";

    ASSERT_TRUE(secrets.setString(account, ""));
    EXPECT_EQ(secrets.string(account), "") << "the empty text is a value, not absence";

    EXPECT_TRUE(secrets.set(account, std::nullopt));
    EXPECT_EQ(secrets.get(account), std::nullopt);
    EXPECT_TRUE(secrets.set(account, std::nullopt)) << "deleting nothing is no failure";
    ASSERT_TRUE(keychain.settle(10s));
    EXPECT_TRUE(labelsSeenBySecretTool(account).empty());
}

TEST_F(LibsecretTest, ItemsOfOtherAccountsAreSeparate) {
    // This name begins with the whole of the first one, so matching by prefix would mix the two
    // items up.
    const std::string other = account + "-other";
    ASSERT_TRUE(secrets.setString(account, "mine"));
    ASSERT_TRUE(secrets.setString(other, "theirs"));
    secrets.set(other, std::nullopt);
    EXPECT_EQ(secrets.string(account), "mine");
}

TEST_F(LibsecretTest, ChangesMadeByAnotherProgramAreSeen) {
    // printf %s adds no newline, so the stored value is exactly the text compared below.
    shell("printf %s 'from outside' | secret-tool store --label=outside service org.tolvane.mac "
          "account '" +
          account + "'");
    EXPECT_TRUE(testing::spinUntil([&] { return secrets.string(account) == "from outside"; }, 10s));
    shell("secret-tool clear service org.tolvane.mac account '" + account + "'");
    EXPECT_TRUE(testing::spinUntil(
        [&] { return secrets.lookup(account).status == SecretStatus::missing; }, 10s));
}

// Goes to the store directly, because the calls on Secrets used here take no service name. The
// first lookup answers unavailable and starts the loading; the event that ends it is the second,
// after the one counted in SetUp.
TEST_F(LibsecretTest, AServiceNotNamedAtFirstIsLoadedOnFirstUseAndToldAsAnEvent) {
    const std::string other = "org.tolvane.test-" + std::to_string(::getpid());
    EXPECT_EQ(keychain.lookup(other, account).status, SecretStatus::unavailable);
    EXPECT_FALSE(keychain.add(other, account, "label", "value"));
    ASSERT_TRUE(testing::spinUntil([&] { return events == 2; }, 10s));
    EXPECT_EQ(keychain.lookup(other, account).status, SecretStatus::missing);
    EXPECT_TRUE(keychain.add(other, account, "label", "value"));
    EXPECT_EQ(keychain.get(other, account), "value");
    // TearDown clears only the fixture's usual service, so this item has to be removed here.
    EXPECT_TRUE(keychain.remove(other, account));
}

// The child reports through its exit code: 0 only if each check held and both connection attempts
// together took under a second, so a call that blocks on the dead address fails the test.
TEST(LibsecretWithoutService, AnswersAtOnceAndReadsAbsentAndWritesFalse) {
    // In this style the child runs the test program afresh up to the statement, instead of going
    // on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh child process, so that no connection made earlier is reused.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvane-bus", 1);
            const auto began = std::chrono::steady_clock::now();
            LibsecretStore keychain;
            Secrets secrets(keychain);
            bool ok = !secrets.get("site-session") && !secrets.setString("site-session", "x");
            ok = ok && testing::spinUntil([&] { return !keychain.connecting(); });
            ok = ok && secrets.lookup("site-session").status == SecretStatus::unavailable &&
                 !secrets.set("site-session", std::nullopt) && !keychain.available();
            secrets.requestUnlock(); // tries to connect again, in the background
            ok = ok && testing::spinUntil([&] { return !keychain.connecting(); });
            const auto took = std::chrono::steady_clock::now() - began;
            std::_Exit(ok && took < std::chrono::seconds(1) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tolvane
