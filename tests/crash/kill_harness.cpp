/*
 * Supports tests that kill a writing process and then judge what it left on disk. The journal
 * reader turns the writer's begin and done lines into the versions each key may hold. The writer
 * handle starts the process, waits for its ready byte, and later kills and reaps it. The matcher
 * then tells which of the candidate versions some bytes are. Journal state is kept between
 * updates, so versions begun by an earlier writer stay possible until a later write of that key is
 * done.
 */
#include "crash/kill_harness.hpp"

#include "support/files.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolvane::testing::crash {

namespace fs = std::filesystem;

void JournalReader::update() {
    auto data = files::read(path_);
    if (!data || data->size() <= read_)
        return;
    std::string_view fresh = std::string_view(*data).substr(read_);
    // A line is taken only once its newline is there.
    const auto end = fresh.rfind('\n');
    if (end == std::string_view::npos)
        return;
    // An unfinished tail stays unread for the next call: of "B t1 5\nD t" the first 7 bytes are
    // taken, and read_ moves on by 7.
    fresh = fresh.substr(0, end + 1);
    read_ += fresh.size();
    std::istringstream lines{std::string(fresh)};
    char what = 0;
    std::string key;
    std::uint64_t seq = 0;
    while (lines >> what >> key >> seq) {
        highest_ = std::max(highest_, seq);
        auto& state = keys_[key];
        if (what == 'B') {
            state.begun.insert(seq);
        } else if (what == 'D') {
            // A finished write replaces whatever earlier ones left, so the versions begun before
            // it can no longer be on disk.
            state.done = seq;
            state.begun.clear();
            ++writesDone_;
        } else {
            failures_.push_back(std::string(1, what) + " " + key + " " + std::to_string(seq));
        }
    }
}

// The last finished version, if there is one, followed by those begun since. After B 7, D 7, B 8
// this gives 7 and 8, as a kill may land on either side of the second write. An unknown key gives
// an empty list.
std::vector<std::uint64_t> JournalReader::possible(std::string_view key) const {
    std::vector<std::uint64_t> out;
    auto it = keys_.find(key);
    if (it == keys_.end())
        return out;
    if (it->second.done)
        out.push_back(*it->second.done);
    out.insert(out.end(), it->second.begun.begin(), it->second.begun.end());
    return out;
}

bool JournalReader::everDone(std::string_view key) const {
    auto it = keys_.find(key);
    return it != keys_.end() && it->second.done;
}

std::optional<std::string> JournalReader::lastDone(std::string_view prefix) const {
    std::optional<std::string> best;
    std::uint64_t bestSeq = 0;
    for (const auto& [key, state] : keys_) {
        // Testing best first lets a key whose finished version is 0 count too.
        if (key.starts_with(prefix) && state.done && (!best || *state.done > bestSeq)) {
            best = key;
            bestSeq = *state.done;
        }
    }
    return best;
}

// Drops the versions begun earlier, so that `possible` then returns this one alone.
void JournalReader::markDone(const std::string& key, std::uint64_t seq) {
    highest_ = std::max(highest_, seq);
    keys_[key] = State{seq, {}};
    ++writesDone_;
}

std::optional<Writer> Writer::start(const fs::path& program, std::vector<std::string> args,
                                    std::string& why) {
    // The write end alone goes to the writer. Spawned without a copy of this
    // process's (sanitizer-sized) memory map, which forking would copy for
    // nothing on every start.
    int ends[2];
    if (::pipe(ends) != 0) {
        why = "no pipe";
        return std::nullopt;
    }
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    // The program goes first and the number of the pipe's write end last. The pointers in argv
    // point into these strings, so args must not change until the spawn is over.
    args.insert(args.begin(), program.string());
    args.push_back(std::to_string(ends[1]));
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The parent's write end is closed straight afterwards, on failure too. While it stayed open,
    // the read below would wait forever for a writer that died before sending its byte.
    const int failed = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        why = "cannot start " + program.string();
        return std::nullopt;
    }
    Writer writer(pid);
    char ready = 0;
    ssize_t n;
    while ((n = ::read(ends[0], &ready, 1)) < 0 && errno == EINTR) {
    }
    ::close(ends[0]);
    // Zero bytes means the pipe was closed without the ready byte, so the writer's end is awaited
    // and its status reported.
    if (n != 1) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // The process is already reaped, so the destructor must not signal or await this pid
        // again.
        writer.pid_ = -1;
        why = "the writer " + describeStatus(status) + " before it began";
        return std::nullopt;
    }
    return writer;
}

Writer::~Writer() {
    if (pid_ > 0)
        killAfter(std::chrono::microseconds(0));
}

// Call it at most once: it leaves pid_ at -1, and a kill sent to -1 reaches every process this one
// may signal. The result is the raw wait status, which shows the writer's own exit if it ended
// before the signal.
int Writer::killAfter(std::chrono::microseconds delay) {
    // The delay only picks the moment of the kill; the end is waited for.
    std::this_thread::sleep_for(delay);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

// Keeps only the size and hash of each expected content, so `make` runs once per key and version
// however often it is compared. This relies on `make` giving the same bytes for the same key and
// version.
std::optional<std::uint64_t> VersionMatcher::match(std::string_view key, std::string_view bytes,
                                                   const std::vector<std::uint64_t>& candidates,
                                                   const Make& make) {
    const std::size_t hash = std::hash<std::string_view>{}(bytes);
    for (auto seq : candidates) {
        auto it = known_.find({std::string(key), seq});
        if (it == known_.end()) {
            const std::string expected = make(seq);
            it = known_
                     .emplace(std::pair{std::string(key), seq},
                              std::pair{expected.size(), std::hash<std::string_view>{}(expected)})
                     .first;
        }
        if (it->second == std::pair{bytes.size(), hash})
            return seq;
    }
    return std::nullopt;
}

// A folder that cannot be opened gives an empty list, and an error midway ends the list early.
std::vector<std::string> dotFiles(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.starts_with("."))
            out.push_back(name);
    }
    return out;
}

// Takes the raw status from waitpid: a killed writer reads "was ended by signal 9".
std::string describeStatus(int status) {
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(status);
}

} // namespace tolvane::testing::crash
