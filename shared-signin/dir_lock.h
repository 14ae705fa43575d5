#pragma once

#include "shared-signin/lock_dir.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::signin {

// The shared sign-in directory: TAVIK_SIGNIN_DIR when set and not empty, else
// XDG_RUNTIME_DIR (or the temporary directory) joined with "tavik-signin-" and a hash of HOME.
// Reads the environment at each call; creates nothing.
[[nodiscard]] std::filesystem::path signin_dir();

// A lock file older than this is stale: its holder is taken to be gone.
inline constexpr std::chrono::seconds lock_stale_after { 20 };
// How long a taker sleeps between two looks at a lock that another holds.
inline constexpr std::chrono::milliseconds lock_retry_sleep { 40 };

enum class LockError {
    Busy, // another holder kept the lock past the timeout
    Io,   // the directory cannot be made or is unsafe, or the lock file cannot be created
};

struct LockFailure {
    LockError code;
    std::string detail; // a path or the system's message; never shown to the user
};

// A held device lock. Made only by acquire_device_lock(); released when it ends.
class DeviceLock {
public:
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&&) = delete;
    DeviceLock(DeviceLock const&) = delete;
    ~DeviceLock();

    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }
    [[nodiscard]] bool held() const { return m_held; }

private:
    friend std::expected<DeviceLock, LockFailure> acquire_device_lock(std::filesystem::path const&,
                                                                      std::chrono::milliseconds);
    friend void release_device_lock(DeviceLock&);
    DeviceLock(std::filesystem::path path, detail::LockDirPtr dir);

    std::filesystem::path m_path;
    detail::LockDirPtr m_dir;
    detail::LockFileId m_file; // the file this guard created
    bool m_held { false };
};

// Takes the lock in `dir` by creating "device.lock" exclusively, creating `dir` (mode 0700) and
// its parents first. A lock file older than 20 seconds is stale and taken over; among this
// program's processes only one takes over a given stale file. Busy once `timeout` has passed,
// also when a stale file cannot be deleted; Io when `dir` cannot be made, is a symlink, is not
// owned by this user or is writable by others (group write is allowed only for the user's own
// private group), or the file cannot be created. Not re-entrant. Any thread.
[[nodiscard]] std::expected<DeviceLock, LockFailure>
acquire_device_lock(std::filesystem::path const& dir, std::chrono::milliseconds timeout);

// Deletes the lock file of a held guard, but only while it is still the file this guard
// created (a holder past 20 seconds may have lost it to a successor), and marks the guard not
// held. Errors are ignored.
void release_device_lock(DeviceLock& lock);

// The sign-out stamp in `dir` ("signed-out-at"), or 0 when it is missing, damaged, not a
// regular file or `dir` is unsafe. Never blocks; takes no lock.
[[nodiscard]] std::int64_t read_signed_out_at(std::filesystem::path const& dir);

// Puts `stamp` and a line feed into "signed-out-at" in `dir`, creating `dir` first. The text
// goes to a new file that then replaces the name, so a hard link's other names keep their
// content. False when the directory is unsafe, the name holds something other than a regular
// file, or the file cannot be written.
[[nodiscard]] bool write_signed_out_at(std::filesystem::path const& dir, std::int64_t stamp);

namespace detail {
// The name "tavik-signin-XXXXXXXX" for a value of HOME (none: HOME unset or not Unicode).
[[nodiscard]] std::string signin_dir_name(std::string_view const* home);
// The stamp in a file's text: optional sign, digits, surrounding white space; else 0.
[[nodiscard]] std::int64_t parse_signed_out_at(std::string_view text);
// Whether a lock file last written at `modified` is stale at `now`: more than 20 seconds
// before it (exactly 20 is not yet stale); never when `modified` lies in the future.
[[nodiscard]] bool lock_is_stale(std::chrono::system_clock::time_point modified,
                                 std::chrono::system_clock::time_point now);
} // namespace detail

} // namespace tavik::signin
