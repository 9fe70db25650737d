#pragma once
#include "support/bytes.hpp"

#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <sys/types.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvane::files {

// Memory for bytes that are about to be written over: growing a container
// that uses it leaves the new bytes as they are rather than clearing them.
template <class T> struct UnclearedAllocator : std::allocator<T> {
    UnclearedAllocator() = default;
    template <class U> UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    template <class U> void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args> void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
// Bytes in such memory: a file of megabytes that is read only to be
// decrypted where it lies is not written over once more beforehand.
using Buffer = std::vector<char, UnclearedAllocator<char>>;

// Reads a whole regular file; absent when it cannot be opened or read.
std::optional<Bytes> read(const std::filesystem::path& path);
std::optional<Buffer> readBuffer(const std::filesystem::path& path);
enum class Durability {
    // Readers see the old contents or the new, never a part; a power cut soon
    // after may still lose the new contents, or leave the file empty.
    atomic,
    // Also on the disk before the call returns: the contents before the
    // rename, the folder's new entry after it. Files written one after the
    // other reach the disk in that order, so that one never names another
    // that a power cut lost.
    durable,
};

// Writes through a temporary file in the same folder that is renamed over the
// target, so readers see the old contents or the new, never a part. The file
// gets `mode` (for example 0600). False on any failure; the target is then as
// it was, or when only the folder's sync failed, new but perhaps not on disk.
bool writeAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode,
                     Durability durability = Durability::durable);
// Deletes the temporary files that atomic writes into `folder` left behind when
// the process ended before renaming them (only those of the file `target`,
// when given). Only for folders that no other process writes to at the same
// time: its writes in progress would fail.
void removeTemporaries(const std::filesystem::path& folder, std::string_view target = {});
// Creates the folder and any missing parents with `mode` (0700 for private
// folders). Existing folders are left as they are. False on failure.
bool makeFolders(const std::filesystem::path& path, mode_t mode);
// Where a file named `wanted` (absolute, or relative to `folder`) would be
// written, when that lies inside `folder`: its parent must exist, and after
// ".." and every symbolic link in it are resolved, be `folder` or a folder
// under it; the name itself must be a plain file name and, when it exists,
// a regular file (not a link that could lead elsewhere). Absent otherwise.
std::optional<std::filesystem::path> pathInside(const std::filesystem::path& folder,
                                                const std::filesystem::path& wanted);
// The per-user data folder: $XDG_DATA_HOME, or ~/.local/share.
std::filesystem::path userDataFolder();
// The per-user configuration folder: $XDG_CONFIG_HOME, or ~/.config.
std::filesystem::path userConfigFolder();

} // namespace tolvane::files
