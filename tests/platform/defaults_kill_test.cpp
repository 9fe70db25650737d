// A writer setting the defaults over and over is killed at random moments;
// after each kill the file must hold a whole version that was written, the app's
// next run must read it, leave no temporary file behind, and keep new values.
#include "crash/crash_payloads.hpp"
#include "crash/kill_harness.hpp"
#include "fakes/temp_folder.hpp"
#include "platform/linux/json_file_defaults.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <sys/wait.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace testing::crash;

constexpr int killsWanted = 200;
constexpr auto timeBudget = std::chrono::seconds(20);

TEST(DefaultsKill, TheFileReadsAsAWholeVersionAfterAnyKill) {
    const auto started = std::chrono::steady_clock::now();
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));

    testing::TempFolder root;
    const fs::path file = root.path / "tolvane" / "defaults.json";
    JournalReader journal(root.path / "journal");
    VersionMatcher matcher;
    const auto stateText = [](std::uint64_t seq) { return json::dump(defaultsState(seq)); };
    {
        JsonFileDefaults first(file);
        first.set("kept", "from the start");
        first.set("state", defaultsState(1));
        journal.markDone(std::string(defaultsKey), 1);
    }

    int kills = 0;
    std::size_t swept = 0;
    while (kills < killsWanted && std::chrono::steady_clock::now() - started < timeBudget) {
        std::string why;
        auto writer = Writer::start(
            DEFAULTS_WRITER,
            {file.string(), (root.path / "journal").string(), std::to_string(journal.nextSeq())},
            why);
        ASSERT_TRUE(writer) << why;
        std::uniform_int_distribution<int> delay(0, 30'000);
        const int status = writer->killAfter(std::chrono::microseconds(delay(random)));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer " << describeStatus(status);
        ++kills;
        journal.update();
        swept += dotFiles(file.parent_path()).size();

        // The file itself, whole: the app's reading would take a damaged one
        // for an empty one and start without its values.
        auto data = files::read(file);
        ASSERT_TRUE(data) << "no defaults file after kill " << kills;
        auto values = json::parseObject(*data);
        ASSERT_TRUE(values) << "a damaged defaults file after kill " << kills;
        EXPECT_EQ(json::string(*values, "kept"), "from the start");
        const Json* state = json::object(*values, "state");
        ASSERT_TRUE(state);
        const auto key = std::string(defaultsKey);
        EXPECT_TRUE(matcher.match(key, json::dump(*state), journal.possible(key), stateText))
            << "the state holds none of the versions written, after kill " << kills;

        // The app's next run reads it, sweeps the temporaries, and keeps new values.
        JsonFileDefaults next(file);
        EXPECT_EQ(next.value("state"), *state);
        EXPECT_EQ(dotFiles(file.parent_path()), std::vector<std::string>{});
        const auto seq = journal.nextSeq();
        next.set("state", defaultsState(seq));
        journal.markDone(key, seq);
        EXPECT_EQ(JsonFileDefaults(file).value("state"), defaultsState(seq));
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "after kill " << kills << ", random seed " << seed;
            return;
        }
    }
    EXPECT_GT(journal.writesDone(), std::size_t(kills)) << "the writer never wrote whole";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d kills, %zu writes done, %zu temporaries swept, %.1f s\n", kills,
                journal.writesDone(), swept, seconds);
}

} // namespace
} // namespace tolvane
