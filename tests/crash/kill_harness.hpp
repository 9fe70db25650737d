#pragma once
// The parent's side of the kill tests: starts the crash writer, kills it at a
// chosen moment, and reads its journal to learn which versions may be on disk.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tolvane::testing::crash {

// The writer's journal, read as it grows.
class JournalReader {
public:
    explicit JournalReader(std::filesystem::path path) : path_(std::move(path)) {}

    // Takes in the lines written since the last call.
    void update();
    // The versions a key's file may hold now: the last one done and every one
    // begun since (a kill may have struck after the write, before its note).
    std::vector<std::uint64_t> possible(std::string_view key) const;
    bool everDone(std::string_view key) const;
    // The key whose write was done last, among those beginning with `prefix`.
    std::optional<std::string> lastDone(std::string_view prefix) const;
    // A write of the checker's own, done.
    void markDone(const std::string& key, std::uint64_t seq);
    // A sequence number above every one used so far.
    std::uint64_t nextSeq() const { return highest_ + 1; }
    std::size_t writesDone() const { return writesDone_; }
    // Lines that say a write failed (the writer then stops).
    const std::vector<std::string>& failures() const { return failures_; }

private:
    struct State {
        std::optional<std::uint64_t> done;
        std::set<std::uint64_t> begun; // since `done`
    };
    std::filesystem::path path_;
    std::uintmax_t read_ = 0;
    std::map<std::string, State, std::less<>> keys_;
    std::uint64_t highest_ = 0;
    std::size_t writesDone_ = 0;
    std::vector<std::string> failures_;
};

// The crash writer, running. Killed and waited for when it goes.
class Writer {
public:
    // Starts the writer with these arguments (the ready descriptor is added
    // last) and waits until it says that its writes begin. Absent when it
    // ended before that; `why` then tells how.
    static std::optional<Writer> start(const std::filesystem::path& program,
                                       std::vector<std::string> args, std::string& why);
    Writer(Writer&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Writer& operator=(Writer&&) = delete;
    ~Writer();

    // Lets it run for `delay`, kills it with SIGKILL and waits for its end.
    // The wait status.
    int killAfter(std::chrono::microseconds delay);

private:
    explicit Writer(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

// Tells which version of a key some bytes are, from the expected contents'
// sizes and hashes, each worked out once.
class VersionMatcher {
public:
    using Make = std::function<std::string(std::uint64_t seq)>;
    std::optional<std::uint64_t> match(std::string_view key, std::string_view bytes,
                                       const std::vector<std::uint64_t>& candidates,
                                       const Make& make);

private:
    std::map<std::pair<std::string, std::uint64_t>, std::pair<std::size_t, std::size_t>> known_;
};

// Names of the dot files in a folder: the temporaries of atomic writes.
std::vector<std::string> dotFiles(const std::filesystem::path& folder);

// "how a process ended", for failure messages.
std::string describeStatus(int status);

} // namespace tolvane::testing::crash
