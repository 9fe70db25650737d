/*
 * Checks what the desktop gets to see over the session bus: notifications, the alerts built on
 * them and the launcher badge. The fixture registers a GApplication for the notifier; a test then
 * starts a notification server or leaves it out, posts, and compares what the server recorded.
 * Messages cross the bus asynchronously, so a test spins the loop until the record has grown
 * before it looks inside. The badge is watched in the same way, through a signal listener.
 */
#include "alerts/alerts.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/memory_defaults.hpp"
#include "fakes/recording_transport.hpp"
#include "gui_support.hpp"
#include "notification_server.hpp"
#include "platform/linux/gio_notifier.hpp"
#include "platform/linux/glib_event_loop.hpp"
#include "platform/linux/launcher_badge.hpp"
#include "support/task.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace tolvane {
namespace {

using testing::await;
using testing::spinUntil;

// A registered GApplication forced onto the freedesktop backend, as on a
// desktop without GNOME Shell.
class NotifierTest : public ::testing::Test {
protected:
    NotifierTest() {
        // Set again for each test, because the environment belongs to the whole process and one
        // test below changes and unsets the variable.
        g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
        app.reset(g_application_new("org.tolvane.mac.NotifierTest", G_APPLICATION_DEFAULT_FLAGS));
        // Registering connects the app to the session bus; roundTrip() needs that connection.
        EXPECT_TRUE(g_application_register(app.get(), nullptr, nullptr));
    }
    // Answers once every earlier message on the app's bus connection was handled.
    void roundTrip() {
        // The bus delivers to one connection in order, so the answer to this harmless GetId call
        // comes behind whatever was already on its way to the app.
        bool done = false;
        g_dbus_connection_call(
            g_application_get_dbus_connection(app.get()), "org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer flag) {
                // A failed call gives no reply to release, but the flag below is set either way so
                // that the wait ends.
                if (GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr))
                    g_variant_unref(reply);
                *static_cast<bool*>(flag) = true;
            },
            &done);
        spinUntil([&] { return done; });
    }
    GlibEventLoop loop;
    glib::Object<GApplication> app;
};

// Needs a session bus on which no notification service runs. All three answers are plain refusals,
// with no error thrown to the caller.
TEST_F(NotifierTest, WithoutAServiceOnTheBusNothingIsAuthorisedOrPosted) {
    GioNotifier notifier(app.get());
    EXPECT_EQ(await(loop, notifier.authorize()), false);
    EXPECT_EQ(await(loop, notifier.status()), Notifier::Status::denied);
    EXPECT_EQ(await(loop, notifier.post({"tq-1", "T", "B", false, Json::object()})), false);
}

// Follows one notification out and its click back, then a second one that is withdrawn. The same
// `info` goes out with the post and has to return whole to the click handler.
TEST_F(NotifierTest, APostedNotificationReachesTheServerEscapedAndItsClickOpensThePath) {
    testing::NotificationServer server;
    GioNotifier notifier(app.get());
    std::optional<Json> clicked;
    notifier.setClickHandler([&](const Json& info) { clicked = info; });

    EXPECT_EQ(await(loop, notifier.authorize()), true);
    EXPECT_EQ(await(loop, notifier.status()), Notifier::Status::authorized);
    const Json info = {{"path", "/t/some-topic/42/3"}, {"chat", false}};
    EXPECT_EQ(
        await(loop, notifier.post({"tq-42", "Ann replied", "Tom & Jerry <b>x</b>", true, info})),
        true);
    // The post may be answered before the server has handled the message, so the record is awaited
    // on its own.
    ASSERT_TRUE(spinUntil([&] { return !server.shown.empty(); }));
    EXPECT_EQ(server.shown[0].summary, "Ann replied");
    // Servers read markup in the body but not in the summary, so "&" and "<" have to arrive there
    // as entities to be shown as typed.
    EXPECT_EQ(server.shown[0].body, "Tom &amp; Jerry &lt;b&gt;x&lt;/b&gt;");
    ASSERT_FALSE(server.shown[0].actions.empty());
    // "default" is the action a freedesktop server reports when the notification itself is
    // clicked.
    EXPECT_EQ(server.shown[0].actions[0], "default");

    server.click(server.shown[0].id);
    ASSERT_TRUE(spinUntil([&] { return clicked.has_value(); }));
    EXPECT_EQ(*clicked, info);

    // A clicked notification is gone already; withdrawing closes the others.
    EXPECT_EQ(await(loop, notifier.post({"tq-43", "Bob replied", "", false, info})), true);
    ASSERT_TRUE(spinUntil([&] { return server.shown.size() == 2; }));
    roundTrip(); // GLib learns the server's id from the answer, then can close it
    notifier.removeAllDelivered();
    ASSERT_TRUE(spinUntil([&] { return !server.closed.empty(); }));
    // Just the second id: the first notification left with its click and must not be closed again.
    EXPECT_EQ(server.closed, std::vector<guint32>{server.shown[1].id});
}

// org.gtk.Notifications made activatable on the session bus, as GNOME's
// packages install it, with nobody running it.
class IdleGtkNotifications {
public:
    // The bus learns of the new file by the reload. As /bin/false exits without taking the name,
    // an attempt to start the service never gives it an owner.
    IdleGtkNotifications() {
        std::filesystem::create_directories(file_.parent_path());
        std::ofstream(file_) << "[D-BUS Service]\nName=org.gtk.Notifications\nExec=/bin/false\n";
        reload();
    }
    // The reload makes the bus forget the name again, so that later tests do not find it
    // activatable.
    ~IdleGtkNotifications() {
        std::filesystem::remove(file_);
        reload();
    }
    // Asks the bus itself, which shows that it really read the service file; it does so only if it
    // searches the same user data folder. A failed call counts as no.
    static bool activatable() {
        glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (!reply)
            return false;
        const char** list = nullptr;
        g_variant_get(reply, "(^a&s)", &list);
        // The array is ours to free, but the names in it belong to `reply`, which is therefore
        // released after the search.
        glib::Owned<const char*> names(list);
        bool found = false;
        for (const char** name = names.get(); *name; ++name)
            found = found || std::string_view(*name) == "org.gtk.Notifications";
        g_variant_unref(reply);
        return found;
    }

private:
    static void reload() {
        glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        // The call waits for the bus to answer, so the caller goes on with the new configuration
        // in force. A failure here is not reported; activatable() would show it.
        if (GVariant* reply = g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr))
            g_variant_unref(reply);
    }
    // The folder for a user's own session services. Being a member with an initialiser, the path
    // is ready before the constructor body writes to it.
    std::filesystem::path file_ = std::filesystem::path(g_get_user_data_dir()) / "dbus-1" /
                                  "services" / "org.gtk.Notifications.service";
};

// GLib sends through org.gtk.Notifications only while the name has an owner,
// whatever the variable asks for; otherwise the text reaches a freedesktop
// server, which reads markup.
TEST_F(NotifierTest, TextIsEscapedWheneverGLibEndsUpOnTheFreedesktopServer) {
    // Comes first so that the name is activatable before anything is posted; the assertion stops
    // the test if the setup did not take, since the cases would then prove nothing.
    IdleGtkNotifications idle;
    ASSERT_TRUE(IdleGtkNotifications::activatable());
    testing::NotificationServer server;
    // Null stands for the variable not being set, "gtk" asks for the other backend, and "nonsense"
    // names no backend at all.
    const char* cases[] = {nullptr, "gtk", "nonsense"};
    for (const char* forced : cases) {
        SCOPED_TRACE(forced ? forced : "no GNOTIFICATION_BACKEND");
        if (forced)
            g_setenv("GNOTIFICATION_BACKEND", forced, TRUE);
        else
            g_unsetenv("GNOTIFICATION_BACKEND");
        GioNotifier notifier(app.get());
        // One server serves all the cases, so each waits for the record to grow past its own
        // start: the first from 0 to 1, the second from 1 to 2.
        const auto before = server.shown.size();
        EXPECT_EQ(await(loop, notifier.post({"tq-1", "Ann replied", "<b>Tom</b> & Jerry", false,
                                             Json{{"path", "/t/1"}}})),
                  true);
        ASSERT_TRUE(spinUntil([&] { return server.shown.size() > before; }));
        EXPECT_EQ(server.shown.back().body, "&lt;b&gt;Tom&lt;/b&gt; &amp; Jerry");
    }
}

// Goes through Alerts rather than straight to the notifier, so it covers the wording, the escaping
// and the member's switch together.
TEST_F(NotifierTest, ADownloadIsToldEscapedWithNoClickActionAndOnlyWhileNotificationsAreWanted) {
    testing::NotificationServer server;
    GioNotifier notifier(app.get());
    testing::RecordingTransport transport{loop};
    testing::FakeCookieSource cookies;
    Forum forum{transport, cookies};
    testing::MemoryDefaults defaults;
    Alerts alerts{forum, notifier, defaults, loop};

    // No error text means success. The body shows the file name without its folder, escaped: "Tom
    // & Jerry <1>.pdf" arrives as "Tom &amp; Jerry &lt;1&gt;.pdf".
    alerts.downloadEnded("/home/ann/Downloads/Tom & Jerry <1>.pdf", std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return server.shown.size() == 1; }));
    EXPECT_EQ(server.shown[0].summary, "Download complete");
    EXPECT_EQ(server.shown[0].body, "Tom &amp; Jerry &lt;1&gt;.pdf");
    EXPECT_TRUE(server.shown[0].actions.empty());

    alerts.setWanted(false);
    alerts.downloadEnded("/home/ann/Downloads/quiet.pdf", std::nullopt);
    alerts.setWanted(true);
    alerts.downloadEnded("/home/ann/Downloads/b.pdf", "The disk is full.");
    // The quiet download leaves no trace to wait for. The failed one after it does: had quiet.pdf
    // been posted, it would have taken place 1 in the record and the checks below would fail.
    ASSERT_TRUE(spinUntil([&] { return server.shown.size() == 2; }));
    EXPECT_EQ(server.shown[1].summary, "Download failed");
    EXPECT_EQ(server.shown[1].body, "b.pdf: The disk is full.");
}

// Listens for the launcher-entry signal on the session bus.
struct BadgeListener {
    // The subscription keeps `this` as its data, so a listener must stay where it was built until
    // its destructor unsubscribes.
    BadgeListener() : bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // The two nulls around the interface and signal names accept any sender and any object
        // path, so the listener need not know who sends.
        id = g_dbus_connection_signal_subscribe(
            bus.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* parameters, gpointer self) {
                auto& me = *static_cast<BadgeListener*>(self);
                const char* app = nullptr;
                GVariant* props = nullptr;
                g_variant_get(parameters, "(&s@a{sv})", &app, &props);
                // A lookup that finds nothing leaves its variable alone, so a count of -1 in the
                // record means that the signal carried none.
                gint64 count = -1;
                gboolean visible = FALSE;
                g_variant_lookup(props, "count", "x", &count);
                g_variant_lookup(props, "count-visible", "b", &visible);
                me.seen.push_back({app, count, visible != FALSE});
                g_variant_unref(props);
            },
            this, nullptr);
    }
    // Runs before the members are destroyed, so the connection is still there to unsubscribe from.
    ~BadgeListener() { g_dbus_connection_signal_unsubscribe(bus.get(), id); }
    struct Update {
        std::string app;
        gint64 count;
        bool visible;
        friend bool operator==(const Update&, const Update&) = default;
    };
    glib::Object<GDBusConnection> bus;
    guint id = 0;
    std::vector<Update> seen;
};

// Where a member turns notifications back on, named as their desktop names it.
TEST(NotifierSettingsPlace, FollowsTheDesktopNamedFirstThatHasItsOwnWords) {
    // The name is a list parted by colons. In "ubuntu:GNOME" the first entry has no words of its
    // own, so the second decides; "X-Cinnamon:kde" shows that case does not matter; "::" holds
    // nothing but empty entries and gets the general wording.
    const std::pair<const char*, const char*> cases[] = {
        {"GNOME", "Settings › Notifications"},
        {"ubuntu:GNOME", "Settings › Notifications"},
        {"GNOME-Classic:GNOME", "Settings › Notifications"},
        {"KDE", "System Settings › Notifications"},
        {"XFCE", "the desktop's notification settings"},
        {"", "the desktop's notification settings"},
        {"::", "the desktop's notification settings"},
        {"X-Cinnamon:kde", "System Settings › Notifications"},
    };
    for (const auto& [desktop, place] : cases)
        EXPECT_EQ(GioNotifier::settingsPlaceOf(desktop), place) << desktop;
}

TEST(LauncherBadgeTest, SendsTheCountAndSendsItAgainWhenADockAppears) {
    // Subscribed before the badge exists, so its first update cannot be missed.
    BadgeListener listener;
    glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    LauncherBadge badge(bus.get(), "org.tolvane.mac.desktop");
    badge.show(7);
    ASSERT_TRUE(spinUntil([&] { return listener.seen.size() == 1; }));
    EXPECT_EQ(listener.seen[0],
              (BadgeListener::Update{"application://org.tolvane.mac.desktop", 7, true}));

    // A count of zero hides the badge, so visibility is what is checked here, not the number.
    badge.show(0);
    ASSERT_TRUE(spinUntil([&] { return listener.seen.size() == 2; }));
    EXPECT_EQ(listener.seen[1].visible, false);

    badge.show(3);
    ASSERT_TRUE(spinUntil([&] { return listener.seen.size() == 3; }));
    // Taking this name plays the part of a dock that starts late. No show() follows, so the fourth
    // update can come only from the badge noticing the new owner, and it must repeat the last
    // count, 3.
    const guint owner =
        g_bus_own_name(G_BUS_TYPE_SESSION, "com.canonical.Unity", G_BUS_NAME_OWNER_FLAGS_NONE,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(spinUntil([&] { return listener.seen.size() == 4; }));
    EXPECT_EQ(listener.seen[3].count, 3);
    // Given up again so that the name does not stay owned for later tests in this process.
    g_bus_unown_name(owner);
}

} // namespace
} // namespace tolvane
