// The keychain and the store against a real GNOME Keyring whose login
// collection is locked, as on a desktop with automatic login. locked_keyring.sh
// runs every test twice in a fresh D-Bus session of its own: first in the
// phase "prepare" with the collection unlocked (the test writes what it needs),
// then in the phase "locked" after the daemon came back with a wrong password.
// The locked phase unlocks the collection itself, through the daemon's own
// password call, the way an answered unlock prompt would.
//
// A keyring that hangs is the real daemon stopped with SIGSTOP: it keeps its
// name on the bus and takes every call, but answers none, until SIGCONT. A
// stand-in service would have to answer libsecret's whole way of connecting
// (sessions, collections and their properties) as the daemon does; the stopped
// daemon needs no imitation, and the script gives each test a daemon of its own
// and lets a stopped one go on before ending it.
#include "courses/course_store.hpp"
#include "platform/linux/glib_event_loop.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/libsecret_store.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/files.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A call that could freeze the window: it must return at once while locked.
constexpr auto callBound = std::chrono::milliseconds(250);

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Iterates the main context until `done` or `seconds` have passed.
template <class Pred> bool runUntil(Pred done, double seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // A periodic wake-up, so that the deadline is seen with no other event.
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// Unlocks the login collection with its password, as the daemon's prompt
// does when answered: the internal call of GNOME Keyring, with a plain session.
void unlockWithPassword(const std::string& password) {
    glib::ErrorSlot error;
    glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.receive()));
    ASSERT_TRUE(bus) << error.message();
    auto call = [&](const char* interface, const char* method, GVariant* args,
                    const GVariantType* reply) {
        return g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
            args, reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.receive());
    };
    GVariant* opened =
        call("org.freedesktop.Secret.Service", "OpenSession",
             g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
    ASSERT_TRUE(opened) << error.message();
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
        "text/plain");
    GVariant* done = call(
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret),
        nullptr);
    g_variant_unref(output);
    g_variant_unref(opened);
    ASSERT_TRUE(done) << error.message();
    g_variant_unref(done);
}

glib::Object<GDBusConnection> sessionBus() {
    return glib::Object<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

// The process of the keyring daemon, as the bus knows it.
pid_t keyringDaemon() {
    auto bus = sessionBus();
    glib::ErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.receive());
    if (!reply)
        return 0;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid_t(pid);
}

// The keyring daemon hangs while this lives: stopped, it holds its name on
// the bus and answers nothing.
class HungDaemon {
public:
    explicit HungDaemon(pid_t pid) : pid_(pid) {
        if (pid_ > 0) // never 0 or -1: those signal whole groups
            ::kill(pid_, SIGSTOP);
    }
    HungDaemon(const HungDaemon&) = delete;
    HungDaemon& operator=(const HungDaemon&) = delete;
    ~HungDaemon() {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
    }

private:
    pid_t pid_;
};

// Asks the service to lock the login collection, without waiting: a hung
// daemon takes it up, before any call sent after it, once it runs again.
void sendLock() {
    auto bus = sessionBus();
    const char* login = "/org/freedesktop/secrets/collection/login";
    g_dbus_connection_call(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(&login, 1)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Every file of a folder with its bytes.
std::map<std::string, Bytes> contents(const fs::path& folder) {
    std::map<std::string, Bytes> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out[it->path().filename().string()] = files::read(it->path()).value_or("?");
    return out;
}

class LockedKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(environment("DBUS_SESSION_BUS_ADDRESS").empty())
            << "run through locked_keyring.sh";
        ASSERT_TRUE(phase == "prepare" || phase == "locked") << "TOLVANE_KEYRING_PHASE";
        ASSERT_TRUE(runUntil([&] { return !keychain.connecting(); }))
            << "the Secret Service did not answer";
        if (preparing())
            ASSERT_TRUE(keychain.available()) << "the prepare phase runs unlocked";
        else
            ASSERT_FALSE(keychain.available()) << "the keyring should start locked";
    }

    void TearDown() override {
        // Writes are made in the background; the next phase reads the keyring.
        EXPECT_TRUE(keychain.settle(10s)) << "writes that did not reach the keyring";
        if (preparing())
            return;
        for (const auto& [what, took] : timings) {
            const double ms = std::chrono::duration<double, std::milli>(took).count();
            std::printf("  locked: %-34s %7.3f ms\n", what.c_str(), ms);
            EXPECT_LT(took, callBound) << what;
        }
    }

    bool preparing() const { return phase == "prepare"; }

    // Runs one call while the keyring is locked, and keeps how long it took.
    template <class F> auto timed(std::string what, F call) {
        const auto began = Clock::now();
        auto result = call();
        timings.emplace_back(std::move(what), Clock::now() - began);
        return result;
    }

    // Unlocks the collection from outside and waits until the keychain says so.
    void unlock() {
        const int before = events;
        ASSERT_NO_FATAL_FAILURE(unlockWithPassword(environment("TOLVANE_KEYRING_PASSWORD")));
        ASSERT_TRUE(runUntil([&] { return events > before; })) << "no availability event";
        EXPECT_TRUE(keychain.available());
    }

    // What a keychain made afresh reads from the keyring.
    std::optional<std::string> readAfresh(std::string_view key) {
        LibsecretStore fresh;
        Secrets other(fresh);
        if (!runUntil([&] { return fresh.available(); }))
            return "(the keyring did not answer)";
        return other.string(key);
    }

    fs::path dataFolder() const { return files::userDataFolder() / "Tolvane"; }

    const std::string phase = environment("TOLVANE_KEYRING_PHASE");
    std::vector<std::pair<std::string, Clock::duration>> timings;
    GlibEventLoop loop;
    LibsecretStore keychain;
    Secrets secrets{keychain};
    int events = 0;
    Secrets::Subscription heard = secrets.onAvailable([this] { ++events; });
};

TEST_F(LockedKeyring, ItemsReadAsUnavailableAndNeitherChangeNorGoUntilUnlocked) {
    if (preparing()) {
        ASSERT_TRUE(secrets.setString("site-session", "token"));
        ASSERT_TRUE(secrets.setString("rsa-private", "key"));
        return;
    }
    EXPECT_EQ(
        timed("lookup of a stored item", [&] { return secrets.lookup("site-session"); }).status,
        SecretStatus::unavailable);
    EXPECT_EQ(
        timed("lookup of a missing item", [&] { return secrets.lookup("offline-key"); }).status,
        SecretStatus::unavailable)
        << "a locked keyring cannot tell missing";
    EXPECT_FALSE(timed("write", [&] { return secrets.setString("rsa-private", "new key"); }));
    EXPECT_FALSE(timed("delete (sign-out)", [&] { return secrets.setString("site-session", {}); }));
    EXPECT_FALSE(timed("available", [&] { return secrets.available(); }));
    timed("unlock request", [&] { return (secrets.requestUnlock(), 0); });
    // No display here: the daemon's prompter cannot start, and the request
    // ends dismissed without an event.
    runUntil([] { return false; }, 1);
    EXPECT_EQ(events, 0);

    unlock();
    EXPECT_EQ(secrets.string("site-session"), "token") << "the delete did not happen";
    EXPECT_EQ(secrets.string("rsa-private"), "key") << "nor did the write";
    EXPECT_TRUE(secrets.setString("site-session", {}));
    EXPECT_EQ(secrets.lookup("site-session").status, SecretStatus::missing);
}

TEST_F(LockedKeyring, AStoreSurvivesALockedStartAndReadsBackWholeAfterUnlocking) {
    Store store(secrets, loop, dataFolder());
    CourseStore courses(store);
    const Json lesson = {{"html", "<p>Hola</p>"}};
    if (preparing()) {
        for (int id = 1; id <= 3; ++id)
            ASSERT_TRUE(store.save(id, "Topic " + std::to_string(id), id, "General",
                                   R"({"id":)" + std::to_string(id) + "}"));
        SavedCourse course{
            "c1",       "Spanish",  std::nullopt, {{"", {{"i1", "L", "lesson", true}}}},
            loop.now(), loop.now(), true};
        ASSERT_TRUE(courses.setItem("c1", "i1", lesson));
        ASSERT_TRUE(courses.setCourse(course));
        return;
    }
    const auto before = contents(store.folder());
    ASSERT_EQ(before.size(), 8u) << "format, index, 3 topics, course list, record, item";

    EXPECT_FALSE(timed("store: available", [&] { return store.available(); }));
    EXPECT_TRUE(timed("store: entries", [&] { return store.entries(); }).empty());
    EXPECT_FALSE(timed("store: topic", [&] { return store.topic(1); }));
    EXPECT_FALSE(timed("store: saved courses", [&] { return courses.savedIds(); }).size());
    EXPECT_FALSE(timed("store: save a topic",
                       [&] { return store.save(4, "Four", 1, std::nullopt, R"({"id":4})"); }));
    EXPECT_FALSE(timed("store: write an item", [&] { return courses.setItem("c1", "i1", {}); }));
    EXPECT_EQ(contents(store.folder()), before) << "nothing deleted, nothing written";

    unlock();
    auto entries = store.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(store.entry(2)->title, "Topic 2");
    EXPECT_EQ((*store.topic(3))["id"], 3);
    EXPECT_EQ(courses.savedIds(), std::vector<std::string>{"c1"});
    auto course = courses.course("c1");
    ASSERT_TRUE(course);
    EXPECT_TRUE(course->complete);
    EXPECT_EQ(courses.item("c1", "i1"), lesson);
}

TEST_F(LockedKeyring, AKeyNeverStoredEmptiesTheFolderOnlyOnceTheKeyringCanSaySo) {
    const auto folder = dataFolder() / "offline";
    if (preparing()) {
        // Files of some earlier key that the keyring no longer holds.
        ASSERT_TRUE(files::makeFolders(folder, 0700));
        ASSERT_TRUE(files::writeAtomically(folder / "format", "2", 0600));
        ASSERT_TRUE(files::writeAtomically(folder / "t-1", "sealed under a lost key", 0600));
        return;
    }
    Store store(secrets, loop, dataFolder());
    EXPECT_FALSE(timed("store: blob", [&] { return store.blob("t-1"); }));
    EXPECT_TRUE(fs::exists(folder / "t-1")) << "locked is not missing";

    unlock();
    EXPECT_TRUE(store.setBlob("b", "after"));
    EXPECT_FALSE(fs::exists(folder / "t-1"));
    EXPECT_EQ(files::read(folder / "format"), "2");
    auto key = secrets.lookup("offline-key");
    ASSERT_EQ(key.status, SecretStatus::found);
    EXPECT_EQ(key.value->size(), 32u);
}

TEST_F(LockedKeyring, AKeyringThatHangsHoldsNoCallAndIsWrittenOnceItAnswers) {
    if (preparing()) {
        ASSERT_TRUE(secrets.setString("site-session", "token"));
        return;
    }
    unlock();
    const pid_t daemon = keyringDaemon();
    ASSERT_GT(daemon, 0);
    {
        HungDaemon hung(daemon);
        EXPECT_EQ(
            timed("hung: lookup of a stored item", [&] { return secrets.string("site-session"); }),
            "token");
        EXPECT_EQ(
            timed("hung: lookup of a missing item", [&] { return secrets.lookup("offline-key"); })
                .status,
            SecretStatus::missing);
        EXPECT_TRUE(timed("hung: write", [&] { return secrets.setString("rsa-private", "key"); }));
        EXPECT_TRUE(timed("hung: delete", [&] { return secrets.setString("site-session", {}); }));
        EXPECT_TRUE(timed("hung: available", [&] { return secrets.available(); }));
        EXPECT_EQ(secrets.lookup("site-session").status, SecretStatus::missing);
        EXPECT_EQ(secrets.string("rsa-private"), "key");
        // The window's loop goes on turning meanwhile.
        bool ticked = false;
        g_timeout_add(
            10,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &ticked);
        EXPECT_TRUE(runUntil([&] { return ticked; }));
        EXPECT_FALSE(keychain.settle(100ms)) << "nothing can be written while it hangs";
    }
    ASSERT_TRUE(keychain.settle(10s));
    EXPECT_EQ(readAfresh("rsa-private"), "key");
    EXPECT_EQ(readAfresh("site-session"), std::nullopt);
}

TEST_F(LockedKeyring, AWriteRefusedByAKeyringLockedMeanwhileLandsAfterTheUnlock) {
    if (preparing()) {
        ASSERT_TRUE(secrets.setString("rsa-private", "old key"));
        return;
    }
    unlock();
    const pid_t daemon = keyringDaemon();
    ASSERT_GT(daemon, 0);
    {
        // The lock reaches the daemon first, then the write it must refuse.
        HungDaemon hung(daemon);
        sendLock();
        EXPECT_TRUE(timed("hung: write", [&] { return secrets.setString("rsa-private", "new"); }));
    }
    ASSERT_TRUE(runUntil([&] { return !keychain.available(); })) << "the lock was not seen";
    EXPECT_EQ(secrets.lookup("rsa-private").status, SecretStatus::unavailable);
    EXPECT_FALSE(keychain.settle(10s)) << "locked: the write cannot have landed";

    unlock();
    EXPECT_EQ(secrets.string("rsa-private"), "new") << "still waiting to be written";
    ASSERT_TRUE(keychain.settle(10s));
    EXPECT_EQ(readAfresh("rsa-private"), "new");
}

} // namespace
} // namespace tolvane
