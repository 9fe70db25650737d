// A writer saving topics and course items is killed at random moments, over
// and over; after each kill the store must hold, for every name, a whole
// version that was written (or nothing, where nothing was ever written), an
// index whose every topic opens, no temporary file once opened again, and it
// must take new saves.
#include "core/config.hpp"
#include "crash/crash_payloads.hpp"
#include "crash/kill_harness.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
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

// How many kills, and the time after which the test stops killing even if it
// has not reached them: the bound that keeps the suite short on a slow machine.
constexpr int killsWanted = 300;
constexpr auto timeBudget = std::chrono::seconds(50);

// The store as the app's next run opens it.
struct Opened {
    Opened(const fs::path& root, std::uint64_t seq)
        : loop(testing::TestLoop::defaultStart + double(seq)), store(secrets, loop, root) {
        seedKeychain(keychain);
    }
    testing::MemorySecretStore keychain;
    Secrets secrets{keychain};
    testing::TestLoop loop;
    Store store;
    CourseStore courses{store};
};

// How long the writer runs before the kill: mostly short, now and then long
// enough for the largest items to be written whole.
std::chrono::microseconds killDelay(std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0, 1);
    const double u = unit(random);
    return std::chrono::microseconds(std::int64_t(u * u * u * 250'000));
}

class StoreKill : public ::testing::Test {
protected:
    fs::path folder() const { return root.path / "offline"; }

    // Checks the folder after a kill; counts the files it read.
    void check() {
        journal.update();
        for (const auto& failure : journal.failures())
            ADD_FAILURE() << "the writer could not save: " << failure;

        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            names.insert(entry.path().filename().string());
        for (const auto& name : dotFiles(folder())) {
            names.erase(name);
            ++swept;
        }

        Opened next(root.path, journal.nextSeq());
        ASSERT_TRUE(next.store.available());
        EXPECT_EQ(dotFiles(folder()), std::vector<std::string>{})
            << "temporary files outlive the next opening of the store";
        EXPECT_EQ(files::read(folder() / "format"), "2") << "a lost marker empties the store";

        auto& store = next.store;
        std::map<std::int64_t, std::uint64_t> topicVersions;
        for (std::int64_t id = 1; id <= topicCount; ++id) {
            const auto name = Store::topicName(id);
            if (!names.erase(name))
                continue;
            ++filesChecked;
            const auto key = topicKey(id);
            auto data = store.blob(name);
            ASSERT_TRUE(data) << name << " is on disk but does not open";
            auto seq = matcher.match(key, *data, journal.possible(key),
                                     [id](std::uint64_t s) { return topicJson(id, s); });
            ASSERT_TRUE(seq) << name << " holds none of the versions written";
            topicVersions[id] = *seq;
        }
        for (const auto& kind : items) {
            const auto name = CourseStore::itemName(courseId, kind.id);
            const auto key = itemKey(kind.id);
            if (!names.erase(name)) {
                EXPECT_FALSE(journal.everDone(key)) << name << " was saved and is gone";
                continue;
            }
            ++filesChecked;
            auto data = store.blob(name);
            ASSERT_TRUE(data) << name << " is on disk but does not open";
            EXPECT_TRUE(matcher.match(key, *data, journal.possible(key),
                                      [&](std::uint64_t s) { return itemText(kind, s); }))
                << name << " holds none of the versions written";
        }

        names.erase("format");
        if (names.erase("index")) {
            ++filesChecked;
            auto data = store.blob("index");
            ASSERT_TRUE(data) << "the index is on disk but does not open";
            auto json = json::parse(*data);
            ASSERT_TRUE(json);
            auto listed = Store::decodeIndex(*json);
            ASSERT_TRUE(listed);
            EXPECT_LE(listed->size(), std::size_t(Config::maxSavedTopics));
            for (const auto& e : *listed) {
                const auto possible = journal.possible(topicKey(e.id));
                const std::uint64_t seq(e.posts);
                EXPECT_NE(std::find(possible.begin(), possible.end(), seq), possible.end())
                    << "the index lists topic " << e.id << " at a version never written";
                EXPECT_EQ(e.title, topicTitle(e.id, seq));
                auto blob = topicVersions.find(e.id);
                if (blob == topicVersions.end())
                    ADD_FAILURE() << "the index lists topic " << e.id << ", which is not stored";
                else
                    EXPECT_GE(blob->second, seq) << "topic " << e.id << " is older than its entry";
            }
            if (auto last = journal.lastDone("t")) {
                const auto id = std::stoll(last->substr(1));
                EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [&](const Store::Entry& e) {
                    return e.id == id;
                })) << "the topic saved last is not listed";
            }
        } else {
            EXPECT_FALSE(journal.lastDone("t")) << "topics were saved and the index is gone";
        }
        EXPECT_EQ(names, std::set<std::string>{}) << "files the store never wrote";

        // The store takes new saves.
        const auto seq = journal.nextSeq();
        const std::int64_t id = std::int64_t(seq % topicCount) + 1;
        ASSERT_TRUE(store.save(id, topicTitle(id, seq), std::int64_t(seq), std::nullopt,
                               topicJson(id, seq)));
        EXPECT_EQ(store.blob(Store::topicName(id)), topicJson(id, seq));
        journal.markDone(topicKey(id), seq);
        const auto& note = items[0];
        ASSERT_TRUE(next.courses.setItem(courseId, note.id, itemContent(note, seq + 1)));
        EXPECT_EQ(store.blob(CourseStore::itemName(courseId, note.id)), itemText(note, seq + 1))
            << "the writer's item texts are not what the course store writes";
        EXPECT_EQ(next.courses.item(courseId, note.id), itemContent(note, seq + 1));
        journal.markDone(itemKey(note.id), seq + 1);
    }

    testing::TempFolder root;
    JournalReader journal{root.path / "journal"};
    VersionMatcher matcher;
    std::size_t filesChecked = 0;
    std::size_t swept = 0;
};

TEST_F(StoreKill, EveryFileReadsWholeAfterAnyKill) {
    const auto started = std::chrono::steady_clock::now();
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    RecordProperty("seed", std::to_string(seed));
    {
        Opened first(root.path, 1);
        ASSERT_TRUE(first.store.available()); // the format marker, before any kill
    }

    int kills = 0;
    while (kills < killsWanted && std::chrono::steady_clock::now() - started < timeBudget) {
        std::string why;
        auto writer = Writer::start(STORE_WRITER,
                                    {root.path.string(), (root.path / "journal").string(),
                                     std::to_string(journal.nextSeq())},
                                    why);
        ASSERT_TRUE(writer) << why;
        const int status = writer->killAfter(killDelay(random));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer " << describeStatus(status);
        ++kills;
        check();
        if (HasFailure()) {
            ADD_FAILURE() << "after kill " << kills << ", random seed " << seed;
            return;
        }
    }
    // Every kind of write was done whole at least once, so that the checks
    // above had something to check.
    EXPECT_TRUE(journal.lastDone("t"));
    for (const auto& kind : items)
        EXPECT_TRUE(journal.everDone(itemKey(kind.id))) << kind.id;

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d kills, %zu writes done, %zu files checked, %zu temporaries swept, %.1f s\n",
                kills, journal.writesDone(), filesChecked, swept, seconds);
}

} // namespace
} // namespace tolvane
