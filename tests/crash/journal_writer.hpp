#pragma once
// The writers' side of the kill tests' journal: each write is noted, "B key
// seq" before it starts and "D key seq" once it has returned, so that the
// checker knows which versions may be on disk.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

namespace tolvane::testing::crash {

class Journal {
public:
    explicit Journal(const char* path)
        : fd_(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {}
    ~Journal() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    bool ok() const { return fd_ >= 0; }
    // One write per line: a kill lands before or after it, never inside.
    void note(char what, std::string_view key, std::uint64_t seq) {
        std::string line =
            std::string(1, what) + " " + std::string(key) + " " + std::to_string(seq) + "\n";
        if (::write(fd_, line.data(), line.size()) != ssize_t(line.size()))
            std::_Exit(4);
    }

private:
    int fd_;
};

// Ends this writer with the test that started it, whatever ends the test: a
// test that is gone before this call has closed the pipe, so that `ready`
// then kills the writer.
inline void dieWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// One byte on `fd`: the writer is ready and its writes begin.
inline void ready(int fd) {
    if (::write(fd, "r", 1) != 1)
        std::_Exit(5);
    ::close(fd);
}

} // namespace tolvane::testing::crash
