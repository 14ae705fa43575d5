#pragma once

// The platform's side of the shared directory: opening it safely, the lock file and the stamp
// file. One implementation per platform (dir_lock_posix.cpp); dir_lock.cpp holds the rules
// that every platform shares (timeouts, staleness, the stamp's text).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::signin::detail {

// Which lock file this is and when it was last written. A successor's file differs in one of
// them even when the file system hands out the same index again.
struct LockFileId {
    std::uint64_t volume { 0 };
    std::uint64_t index { 0 };
    std::chrono::system_clock::time_point modified {};
    bool operator==(LockFileId const&) const = default;
};

// The open shared directory. Operations on it are relative to the directory that was checked,
// so a name swapped in later is never followed.
class LockDir;
struct LockDirClose {
    void operator()(LockDir* dir) const noexcept;
};
using LockDirPtr = std::unique_ptr<LockDir, LockDirClose>;

enum class DirUse { Create, Existing };

// Opens `dir`, with Create first making it (0700) and its missing parents. Refuses a symlink,
// something other than a directory, a directory of another user, and one that others may
// write; group write only where the group is the user's own private group. The error text
// names the path and the reason.
[[nodiscard]] std::expected<LockDirPtr, std::string> open_lock_dir(std::filesystem::path const& dir, DirUse use);

// Creates "device.lock" exclusively, holding this process's id and a line feed. Its identity,
// or none when the name exists already; any other failure is the system's message.
[[nodiscard]] std::expected<std::optional<LockFileId>, std::string> create_lock_file(LockDir& dir);

// The identity of the "device.lock" there now; none when there is none or it cannot be read.
[[nodiscard]] std::optional<LockFileId> lock_file_id(LockDir& dir);

enum class Removal {
    Removed,   // it was the expected file and is gone
    NotSame,   // the name is gone or holds another file now; nothing was deleted
    Contended, // another of this program's processes was deciding; nothing was deleted
    Failed,    // the file cannot be deleted
};

// Deletes "device.lock" only while it is still `expected`: judged and deleted while holding a
// guard that admits one of this program's takers at a time and that the kernel drops when its
// holder dies. Waits up to `wait` for that guard.
[[nodiscard]] Removal remove_lock_file_if(LockDir& dir, LockFileId const& expected, std::chrono::milliseconds wait);

// The text of "signed-out-at"; none when it is missing, not a regular file or unreadable.
// Never waits for a writer (a FIFO there is refused, not opened for reading and waited on).
[[nodiscard]] std::optional<std::string> read_stamp_file(LockDir& dir);

// Writes `text` to a new file and renames it over "signed-out-at". False when the name holds
// something other than a regular file, or on any failure (the temporary file is removed).
[[nodiscard]] bool replace_stamp_file(LockDir& dir, std::string_view text);

} // namespace tavik::signin::detail
