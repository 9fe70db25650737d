/*
 * Reads whole files, replaces files atomically, and works out folders and paths on a POSIX system.
 * A write goes to a dot-named temporary beside the target and is renamed over it; the name's
 * pattern and the test that recognises leftovers must stay in step, or the sweep misses them.
 * Failures come back as absent or false, and descriptors are closed on those paths too.
 */
#include "support/files.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvane::files {

namespace fs = std::filesystem;

namespace {

template <class Data> std::optional<Data> readAll(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // The check is made on the open descriptor, so it describes the very file that is read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Data data;
    data.resize(std::size_t(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        // A read of zero bytes means the end only if there was room for more. A file of 10 bytes
        // therefore grows the buffer to 4106, reads 0 and is cut back to 10 below.
        if (filled == data.size())
            data.resize(data.size() + 4096); // the file grew since fstat
        ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += std::size_t(n);
    }
    ::close(fd);
    data.resize(filled);
    return data;
}

} // namespace

std::optional<Bytes> read(const fs::path& path) {
    return readAll<Bytes>(path);
}

std::optional<Buffer> readBuffer(const fs::path& path) {
    return readAll<Buffer>(path);
}

namespace {
constexpr std::string_view temporarySuffix = ".XXXXXX";

// The temporary file of an atomic write of `target`: a dot name keeps
// half-written files apart from the names callers use.
std::string temporaryPattern(std::string_view target) {
    std::string name = ".";
    name += target;
    name += temporarySuffix;
    return name;
}

// Whether `name` is shaped like a temporary of `target` (of any file when empty).
bool isTemporaryOf(std::string_view name, std::string_view target) {
    // The six random characters without their dot. The shortest match is nine characters long: in
    // ".a.Xy12Zz" the target is "a".
    const std::size_t tail = temporarySuffix.size() - 1;
    if (name.size() < 2 + temporarySuffix.size() || name.front() != '.' ||
        name[name.size() - temporarySuffix.size()] != '.')
        return false;
    const auto random = name.substr(name.size() - tail);
    if (!std::all_of(random.begin(), random.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
        return false;
    return target.empty() || name.substr(1, name.size() - 1 - temporarySuffix.size()) == target;
}
// A rename changes the folder, not the file, so syncing the file alone would not make its new name
// durable.
bool syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
} // namespace

bool writeAtomically(const fs::path& path, std::string_view data, mode_t mode,
                     Durability durability) {
    const std::string name = temporaryPattern(path.filename().string());
    // The same folder means the same file system, without which rename would fail. mkstemp writes
    // the name it chose back into this string.
    std::string temp = (path.parent_path() / name).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file with its own permissions; fchmod sets exactly `mode`, unaffected by
    // the umask.
    bool ok = ::fchmod(fd, mode) == 0;
    const char* at = data.data();
    std::size_t left = data.size();
    while (ok && left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        at += n;
        left -= std::size_t(n);
    }
    const bool durable = durability == Durability::durable;
    // This must come before the rename, or the new name could reach the disk ahead of its
    // contents.
    if (ok && durable)
        ok = ::fsync(fd) == 0;
    // close stands first so that it runs even after a failure; its own error also stops the
    // rename.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // A bare name such as "a.txt" has no parent path, so the current folder is synced.
    return !durable || syncFolder(path.has_parent_path() ? path.parent_path() : fs::path("."));
}

void removeTemporaries(const fs::path& folder, std::string_view target) {
    // A listing that fails on the way ends the sweep; the next one goes on.
    std::error_code ec;
    // Names are gathered first because deleting entries during a listing can disturb what it still
    // returns.
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (isTemporaryOf(it->path().filename().string(), target))
            doomed.push_back(it->path());
    }
    for (const auto& path : doomed)
        fs::remove(path, ec);
}

bool makeFolders(const fs::path& path, mode_t mode) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return true;
    // Parents come first; the root is its own parent, which ends the recursion.
    if (path.has_parent_path() && path.parent_path() != path &&
        !makeFolders(path.parent_path(), mode))
        return false;
    if (::mkdir(path.c_str(), mode) == 0)
        return true;
    // Another process may have made the folder since the check. It also happens with "a/b/", whose
    // parent "a/b" has just been made by the recursion. A file of that name still fails.
    return errno == EEXIST && fs::is_directory(path, ec);
}

std::optional<fs::path> pathInside(const fs::path& folder, const fs::path& wanted) {
    const fs::path full = folder / wanted; // an absolute `wanted` stands alone
    const fs::path name = full.filename();
    // Names like "sub/" and "a/.." end in no plain file name; ".." would also undo the check of
    // the parent.
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        return std::nullopt;
    const fs::path parent = fs::canonical(full.parent_path(), ec);
    if (ec)
        return std::nullopt;
    // Whole components, so that "/a/bc" does not count as inside "/a/b".
    auto [inRoot, inParent] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
    // Reaching the end of root means that all its components lead the parent's path, so an equal
    // path counts as inside.
    if (inRoot != root.end())
        return std::nullopt;
    const fs::path target = parent / name;
    // symlink_status looks at the link itself, so even a link to a regular file is refused, while
    // a name not yet taken passes.
    const auto status = fs::symlink_status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status))
        return std::nullopt;
    return target;
}

namespace {
fs::path home() {
    // An empty HOME counts as unset and falls through to the user database.
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}
fs::path xdg(const char* variable, const char* fallback) {
    // The XDG rules ignore relative values.
    if (const char* v = std::getenv(variable); v && *v == '/')
        return v;
    return home() / fallback;
}
} // namespace

fs::path userDataFolder() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
fs::path userConfigFolder() {
    return xdg("XDG_CONFIG_HOME", ".config");
}

} // namespace tolvane::files
