// tolvane-sample-site: the whole community site on this computer, for the
// sample build of the app, its end-to-end tests and demonstrations.
#include "build_settings.hpp"
#include "sample_site.hpp"
#include "support/files.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

const char* usage =
    "usage: tolvane-sample-site [--port N] [--state DIR] [--content DIR]\n"
    "                           [--misbehave slow,429,500,offline] [--notify-after S]\n"
    "                           [--notify-every S] [--record-loads]\n"
    "Also TOLVANE_SAMPLE_SITE_MISBEHAVE. While it runs:\n"
    "  curl -X POST 'http://127.0.0.1:PORT/_control?misbehave=offline'\n"
    "With --record-loads every page reports its load event, and\n"
    "  curl 'http://127.0.0.1:PORT/_control'   lists them (\"loads\").\n";

// An empty XDG_STATE_HOME counts as unset. Without HOME the folder lies below the current
// directory.
std::filesystem::path defaultState() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::filesystem::path(state) / "tolvane-sample-site";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local/state/tolvane-sample-site";
}

// GLib calls this from the main loop and not inside the signal handler, so calling into the loop
// is allowed here.
gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

// Collects the options from defaults, environment and arguments, then runs the site until SIGINT
// or SIGTERM. The exit code is 0 after a normal stop or --help, 1 when the site cannot start, and
// 2 for wrong arguments.
int main(int argc, char** argv) {
    using namespace tolvane;
    sample::SampleSite::Options options;
    options.hosts = {build::siteHost, build::forumHost, build::learnHost};
    options.content = TOLVANE_SAMPLE_CONTENT;
    options.state = defaultState();
    std::string misbehave;
    // Read before the arguments, so --misbehave replaces the environment's value.
    if (const char* env = std::getenv("TOLVANE_SAMPLE_SITE_MISBEHAVE"))
        misbehave = env;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in the
        // usage text with code 2.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::cout << usage;
            return 0;
        }
        // std::stoi throws when the text does not start with a number or the number is out of
        // range; both lead to the usage text.
        try {
            if (arg == "--port" && hasValue)
                options.port = std::stoi(argv[++i]);
            else if (arg == "--state" && hasValue)
                options.state = argv[++i];
            else if (arg == "--content" && hasValue)
                options.content = argv[++i];
            else if (arg == "--misbehave" && hasValue)
                misbehave = argv[++i];
            else if (arg == "--notify-after" && hasValue)
                options.notifyAfter = std::chrono::seconds(std::stoi(argv[++i]));
            else if (arg == "--notify-every" && hasValue)
                options.notifyEvery = std::chrono::seconds(std::stoi(argv[++i]));
            else if (arg == "--record-loads")
                options.recordLoads = true;
            else {
                std::cerr << usage;
                return 2;
            }
        } catch (const std::exception&) {
            std::cerr << usage;
            return 2;
        }
    }
    // Parsed after the loop, so one check covers the value from either source.
    auto trouble = sample::Misbehaviour::parse(misbehave);
    if (!trouble) {
        std::cerr << "unknown misbehaviour: " << misbehave << "\n" << usage;
        return 2;
    }
    options.misbehaviour = *trouble;

    // Starting can throw, for instance when a content file is missing or the certificate cannot be
    // written. The message then goes to standard error.
    try {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        sample::SampleSite site(options);
        // The handlers get the loop as their data, so it has to exist before them.
        g_unix_signal_add(SIGINT, &quit, loop);
        g_unix_signal_add(SIGTERM, &quit, loop);
        // std::endl flushes the line, so a script reading it through a pipe gets the port before
        // the loop blocks.
        std::cout << "Sample site on 127.0.0.1:" << site.port() << " (proxy for " << build::siteHost
                  << ", " << build::forumHost << ", " << build::learnHost << "), state in "
                  << options.state.string() << ", misbehaviour " << site.misbehaviour().text()
                  << std::endl;
        // Blocks here until quit() ends the loop.
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    } catch (const std::exception& error) {
        std::cerr << "tolvane-sample-site: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
