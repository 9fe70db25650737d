/*
 * Runs the instance probe as real child processes to check that an address given to a start ends
 * up in the one running instance. Probe starts the child and turns its printed lines and its exit
 * into waits on the main loop. The tests then compare the lines in the order they were printed:
 * first "launch", then "open" with the address.
 */
#include "gui_support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::spinUntil;

// A probe process whose standard output is read line by line.
class Probe {
public:
    explicit Probe(const std::vector<std::string>& args) {
        // The first entry is the program itself. The others borrow from `args`, which outlives the
        // start, and a null must end the list.
        std::vector<const char*> argv{INSTANCE_PROBE};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        glib::ErrorSlot error;
        process_.reset(
            g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.receive()));
        EXPECT_TRUE(process_) << error.message();
        lines_.reset(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
    }

    std::optional<std::string> line() {
        struct Read {
            bool done = false;
            std::optional<std::string> text;
        } read;
        g_data_input_stream_read_line_async(
            lines_.get(), G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto& r = *static_cast<Read*>(data);
                glib::Owned<char> text(g_data_input_stream_read_line_finish(
                    G_DATA_INPUT_STREAM(source), result, nullptr, nullptr));
                // No text means the output ended or the read failed. `done` is set all the same,
                // so the wait ends and line() returns nothing.
                if (text)
                    r.text = text.get();
                r.done = true;
            },
            &read);
        spinUntil([&] { return read.done; });
        return read.text;
    }

    // The exit status, or absent when it did not exit in time.
    std::optional<int> exitStatus() {
        bool done = false;
        g_subprocess_wait_async(
            process_.get(), nullptr,
            [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
            &done);
        // An absent status differs from each real one, so a probe that hangs fails a comparison
        // with 0.
        if (!spinUntil([&] { return done; }))
            return std::nullopt;
        return g_subprocess_get_exit_status(process_.get());
    }

    ~Probe() {
        if (process_ && !g_subprocess_get_if_exited(process_.get()))
            g_subprocess_force_exit(process_.get());
    }

private:
    glib::Object<GSubprocess> process_;
    glib::Object<GDataInputStream> lines_;
};

// The percent escapes would betray any decoding or new encoding on the way, as the tests compare
// the whole text.
constexpr const char* signInReply =
    "tolvane://auth_redirect?tq=AbC%2B%2F%3D%3D&state=0123456789abcdef0123456789abcdef";

// Reading "launch" first makes sure that the first probe is up before the second starts; otherwise
// the two could race to be the running instance. The address must then appear on the first one's
// output, while the second merely exits with 0.
TEST(SingleInstance, ASecondStartHandsItsAddressToTheRunningInstanceUnchanged) {
    Probe first({});
    ASSERT_EQ(first.line(), "launch");
    Probe second({signInReply});
    EXPECT_EQ(second.exitStatus(), 0);
    EXPECT_EQ(first.line(), std::string("open ") + signInReply);
    EXPECT_EQ(first.exitStatus(), 0);
}

// With no instance running, the same process has to print both lines, and their order shows that
// launching came first.
TEST(SingleInstance, AColdStartWithAnAddressLaunchesBeforeHandlingIt) {
    Probe only({signInReply});
    EXPECT_EQ(only.line(), "launch");
    EXPECT_EQ(only.line(), std::string("open ") + signInReply);
    EXPECT_EQ(only.exitStatus(), 0);
}

} // namespace
} // namespace tolvane
