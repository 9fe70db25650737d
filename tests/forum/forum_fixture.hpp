/*
 * Lets plain test code drive the client's coroutines: a test sets cookies and replies, finishes a
 * task with run or failure, then reads the recorded request through only().
 */
#pragma once
#include "fakes/fake_cookie_source.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "forum/run_task.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace tolvane::testing {

// The forum client over a scripted transport and cookie store, on a
// virtual-time loop.
class ForumTest : public ::testing::Test {
protected:
    template <class T> T run(Task<T> task) { return testing::result(loop, std::move(task)); }
    // Hands the error back instead of throwing it. Assert that it is set before rethrowing, as
    // rethrowing a null pointer is undefined.
    template <class T> std::exception_ptr failure(Task<T> task) {
        auto out = testing::finish(loop, std::move(task));
        EXPECT_TRUE(out.done);
        return out.error;
    }
    const RecordingTransport::Sent& only() {
        // EXPECT does not stop the test; at() then throws if nothing was sent.
        EXPECT_EQ(transport.sent.size(), 1u);
        return transport.sent.at(0);
    }

    static std::string messageOf(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // Order matters: the transport is built on the loop, the forum on the transport and cookies.
    TestLoop loop;
    RecordingTransport transport{loop};
    FakeCookieSource cookies;
    Forum forum{transport, cookies};
};

} // namespace tolvane::testing
