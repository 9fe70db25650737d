/*
 * Runs a sample site beside a test and sends it requests. start() makes a main context and loop,
 * builds the site on a new thread and waits for its port before it sets up the client; stop()
 * takes these down again. fetch() blocks the test's thread until the answer is in, which works
 * because the site answers from its own thread. Work on the site object itself goes through
 * onSite(), which hands it to that thread. The state folder outlives stop(), so a test can restart
 * the site on what it had stored.
 */
#pragma once
#include "build_settings.hpp"
#include "fakes/temp_folder.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/sample_site/sample_site_access.hpp"
#include "sample_site.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

namespace tolvane::testing {

// What came back for one request.
struct Reply {
    // Stays 0 when the request could not be made or got no answer. An HTTP error such as 404 is an
    // answer and leaves the error text empty.
    int status = 0;
    // A header the answer lacks gives an empty string.
    std::string body, type, location, setCookie;
    std::string error; // the transport's message when there was no answer
};

// The sample site on a loopback port, running on a thread and main loop of
// its own, and a libsoup client set up the way a sample build sets up the
// app's: through the proxy, trusting the site's certificate.
class SiteFixture : public ::testing::Test {
protected:
    // Built anew by each start(), so notifyAfter and recordLoads count only when set before it: in
    // a derived fixture's constructor, or between stop() and start().
    sample::SampleSite::Options options(const std::filesystem::path& state) const {
        sample::SampleSite::Options o;
        o.hosts = {build::siteHost, build::forumHost, build::learnHost};
        o.content = TOLVANE_SAMPLE_CONTENT;
        o.state = state;
        o.notifyAfter = notifyAfter;
        o.notifyEvery = std::chrono::seconds(1);
        o.slowBy = std::chrono::milliseconds(400);
        o.recordLoads = recordLoads;
        return o;
    }

    void SetUp() override { start(); }

    // When the first notification arrives by itself after signing in.
    std::chrono::seconds notifyAfter{1};
    // Whether pages report their load event to the site.
    bool recordLoads = false;
    void TearDown() override { stop(); }

    void start() {
        std::promise<int> ready;
        auto port = ready.get_future();
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this, &ready] {
            // Asynchronous GLib work begun on this thread then reports to context_, which the loop
            // below runs, and not to the global default context.
            g_main_context_push_thread_default(context_);
            try {
                site_ = std::make_unique<sample::SampleSite>(options(state.path));
                ready.set_value(site_->port());
                g_main_loop_run(loop_);
                // The site ends on the thread that made it, while context_ is still that thread's
                // default.
                site_.reset();
            } catch (...) {
                // Carries a failure of the site's constructor over to the test's thread, where
                // port.get() throws it again. Without this the wait there would never end.
                ready.set_exception(std::current_exception());
            }
            g_main_context_pop_thread_default(context_);
        });
        // Waits until the site is built. `ready` is captured by reference, so start() must not
        // return before the thread has set it.
        port_ = port.get();
        auto loaded = SampleSiteAccess::load(state.path,
                                             {build::siteHost, build::forumHost, build::learnHost});
        ASSERT_TRUE(loaded);
        access = *loaded;
        client_.reset(soup_session_new());
        access.applyTo(client_.get(), clientSignals_);
    }

    void stop() {
        client_.reset();
        if (thread_.joinable()) {
            // Quits the loop by way of its own context: the thread leaves g_main_loop_run,
            // destroys the site and ends, which lets join() return.
            g_main_context_invoke(
                context_,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
            thread_.join();
        }
        // Clearing the pointers lets a second stop() find nothing left to release, as when a test
        // has stopped the site itself and TearDown() follows.
        if (loop_)
            g_main_loop_unref(std::exchange(loop_, nullptr));
        if (context_)
            g_main_context_unref(std::exchange(context_, nullptr));
    }

    // Runs `change` on the site's own thread and waits for it.
    void onSite(std::function<void(sample::SampleSite&)> change) {
        std::promise<void> done;
        struct Call {
            std::function<void(sample::SampleSite&)>* change;
            sample::SampleSite* site;
            std::promise<void>* done;
        } call{&change, site_.get(), &done};
        // `call` and `done` lie on this stack frame, and the wait below keeps them alive while the
        // site's thread uses them. The change must not call fetch(): it would block the very
        // thread that has to answer.
        g_main_context_invoke(
            context_,
            [](gpointer data) {
                auto* c = static_cast<Call*>(data);
                (*c->change)(*c->site);
                c->done->set_value();
                return G_SOURCE_REMOVE;
            },
            &call);
        done.get_future().wait();
    }

    // The path is appended as it stands, so it needs its leading slash; an empty one gives the
    // bare origin, the form an Origin header takes.
    static std::string forum(const std::string& path) {
        return "https://" + std::string(build::forumHost) + path;
    }
    static std::string learn(const std::string& path) {
        return "https://" + std::string(build::learnHost) + path;
    }
    static std::string site(const std::string& path) {
        return "https://" + std::string(build::siteHost) + path;
    }
    // Uses the port of the latest start(), so an address kept from before a restart may no longer
    // lead to the site.
    std::string plain(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // One request, redirects not followed. `session` defaults to the client
    // set up for the sample site. With `origin`, an Origin header as a
    // browser sends it.
    Reply fetch(const std::string& url, const std::string& method = "GET",
                const std::string& body = "", const std::string& type = "",
                const std::string& cookie = "", SoupSession* session = nullptr,
                const std::optional<std::string>& origin = std::nullopt) {
        glib::Object<SoupMessage> message{soup_message_new(method.c_str(), url.c_str())};
        EXPECT_TRUE(message) << url;
        if (!message)
            return {};
        // Lets a test see the 302 and its Location, not the page they lead to.
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        // A POST gets a body even when that is empty, as those to /_control are. An empty type
        // names no content type.
        if (!body.empty() || method == "POST") {
            glib::Bytes bytes{g_bytes_new(body.data(), body.size())};
            soup_message_set_request_body_from_bytes(
                message.get(), type.empty() ? nullptr : type.c_str(), bytes.get());
        }
        auto* request = soup_message_get_request_headers(message.get());
        if (!cookie.empty())
            soup_message_headers_append(request, "Cookie", cookie.c_str());
        // Without a value no header is sent at all, which differs from the text "null", sent as an
        // origin like any other.
        if (origin)
            soup_message_headers_append(request, "Origin", origin->c_str());
        glib::ErrorSlot error;
        glib::Bytes answer{soup_session_send_and_read(session ? session : client_.get(),
                                                      message.get(), nullptr, error.receive())};
        Reply reply;
        if (!answer) {
            reply.error = error.message();
            return reply;
        }
        reply.status = int(soup_message_get_status(message.get()));
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(answer.get(), &size));
        // g_bytes_get_data may give null for an empty answer, and assign must not be handed a null
        // pointer.
        reply.body.assign(data ? data : "", size);
        auto* headers = soup_message_get_response_headers(message.get());
        auto header = [&](const char* name) {
            const char* value = soup_message_headers_get_one(headers, name);
            return std::string(value ? value : "");
        };
        reply.type = header("Content-Type");
        reply.location = header("Location");
        reply.setCookie = header("Set-Cookie");
        return reply;
    }

    testing::TempFolder state;
    SampleSiteAccess access;

private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    // Made and destroyed on thread_, so it is there for onSite() only between start() and stop().
    std::unique_ptr<sample::SampleSite> site_;
    glib::Object<SoupSession> client_;
    glib::Connections clientSignals_;
    int port_ = 0;
};

} // namespace tolvane::testing
