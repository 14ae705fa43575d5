#pragma once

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
    DeviceLock(std::filesystem::path path, int dir_fd);

    std::filesystem::path m_path;
    int m_dir_fd { -1 };            // the directory, on POSIX systems
    std::uint64_t m_file_id { 0 };  // which file this guard created, on Windows
    bool m_held { false };
};

// Takes the lock in `dir` by creating "device.lock" exclusively, creating `dir` (mode 0700) and
// its parents first. A lock file older than 20 seconds is stale and taken over. Busy once
// `timeout` has passed; Io when `dir` cannot be made, is a symlink, is not owned by this user
// or is writable by group or others, or the file cannot be created. Not re-entrant. Any thread.
[[nodiscard]] std::expected<DeviceLock, LockFailure>
acquire_device_lock(std::filesystem::path const& dir, std::chrono::milliseconds timeout);

// Deletes the lock file of a held guard (ignoring errors) and marks it not held.
void release_device_lock(DeviceLock& lock);

// The sign-out stamp in `dir` ("signed-out-at"), or 0 when it is missing, damaged or `dir` is
// unsafe. Takes no lock.
[[nodiscard]] std::int64_t read_signed_out_at(std::filesystem::path const& dir);

// Creates or truncates "signed-out-at" in `dir` with `stamp` and a line feed, creating `dir`
// first. False when the directory is unsafe or the file cannot be written.
[[nodiscard]] bool write_signed_out_at(std::filesystem::path const& dir, std::int64_t stamp);

namespace detail {
// The name "tavik-signin-XXXXXXXX" for a value of HOME (none: HOME unset or not Unicode).
[[nodiscard]] std::string signin_dir_name(std::string_view const* home);
// The stamp in a file's text: optional sign, digits, surrounding white space; else 0.
[[nodiscard]] std::int64_t parse_signed_out_at(std::string_view text);
} // namespace detail

} // namespace tavik::signin
