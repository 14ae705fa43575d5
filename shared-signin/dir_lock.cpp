#include "shared-signin/dir_lock.h"

#include "shared-signin/text.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <optional>
#include <thread>
#include <utility>
#include <unistd.h>

namespace tavik::signin {
namespace {

namespace fs = std::filesystem;

constexpr char lock_name[] = "device.lock";
constexpr char stamp_name[] = "signed-out-at";
constexpr auto stale_after = std::chrono::seconds(20);
constexpr auto retry_sleep = std::chrono::milliseconds(40);

std::string errno_text(int error) { return std::strerror(error); }

// Makes `dir` (0700, parents as needed) and opens it, refusing anything another local user
// could have planted: a symlink, a directory of someone else, one writable by group or others.
// The base may be the shared temporary directory, so this is checked on the open descriptor.
std::expected<int, std::string> open_private_dir(fs::path const& dir)
{
    if (dir.empty())
        return std::unexpected(std::string("empty directory path"));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (errno != ENOENT)
            return std::unexpected(dir.string() + ": " + errno_text(errno));
        std::error_code ec;
        fs::create_directories(dir.parent_path(), ec);
        if (ec)
            return std::unexpected(dir.parent_path().string() + ": " + ec.message());
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(dir.string() + ": " + errno_text(errno));
    }
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(dir.string() + ": " + errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(dir.string() + ": " + errno_text(error));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return std::unexpected(dir.string() + ": unsafe directory (not a private directory of this user)");
    }
    return fd;
}

// Opens an existing `dir` under the same checks, without creating it.
std::expected<int, std::string> open_existing_private_dir(fs::path const& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return std::unexpected(std::string("unsafe directory"));
    }
    return fd;
}

struct Fd {
    int fd { -1 };
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool is_stale(int dir_fd)
{
    struct stat st {};
    if (::fstatat(dir_fd, lock_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    auto now = std::chrono::system_clock::now();
    return now >= modified && now - modified > stale_after;
}

} // namespace

DeviceLock::DeviceLock(fs::path path, int dir_fd)
    : m_path(std::move(path))
    , m_dir_fd(dir_fd)
    , m_held(true)
{
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_dir_fd(std::exchange(other.m_dir_fd, -1))
    , m_held(std::exchange(other.m_held, false))
{
}

DeviceLock::~DeviceLock()
{
    release_device_lock(*this);
    if (m_dir_fd >= 0)
        ::close(m_dir_fd);
}

std::expected<DeviceLock, LockFailure> acquire_device_lock(fs::path const& dir,
                                                           std::chrono::milliseconds timeout)
{
    auto dir_fd = open_private_dir(dir);
    if (!dir_fd)
        return std::unexpected(LockFailure { LockError::Io, dir_fd.error() });
    // The guard owns the directory descriptor from here on, also on the failure paths.
    DeviceLock lock(dir / lock_name, *dir_fd);
    lock.m_held = false;

    auto const start = std::chrono::steady_clock::now();
    for (;;) {
        int fd = ::openat(lock.m_dir_fd, lock_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            auto line = std::to_string(::getpid()) + "\n";
            [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
            ::close(fd);
            lock.m_held = true;
            return lock;
        }
        if (errno != EEXIST)
            return std::unexpected(LockFailure { LockError::Io, lock.m_path.string() + ": " + errno_text(errno) });
        if (is_stale(lock.m_dir_fd)) {
            ::unlinkat(lock.m_dir_fd, lock_name, 0);
            continue;
        }
        if (std::chrono::steady_clock::now() - start >= timeout)
            return std::unexpected(LockFailure { LockError::Busy, lock.m_path.string() });
        std::this_thread::sleep_for(retry_sleep);
    }
}

void release_device_lock(DeviceLock& lock)
{
    if (!lock.m_held)
        return;
    ::unlinkat(lock.m_dir_fd, lock_name, 0);
    lock.m_held = false;
}

std::int64_t read_signed_out_at(fs::path const& dir)
{
    auto dir_fd = open_existing_private_dir(dir);
    if (!dir_fd)
        return 0;
    Fd dir_guard { *dir_fd };
    Fd file { ::openat(dir_guard.fd, stamp_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) };
    if (file.fd < 0)
        return 0;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    std::string text;
    std::array<char, 4096> buffer {};
    for (;;) {
        auto n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return detail::parse_signed_out_at(text);
}

bool write_signed_out_at(fs::path const& dir, std::int64_t stamp)
{
    auto dir_fd = open_private_dir(dir);
    if (!dir_fd)
        return false;
    Fd dir_guard { *dir_fd };
    Fd file { ::openat(dir_guard.fd, stamp_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600) };
    if (file.fd < 0)
        return false;
    auto line = std::to_string(stamp) + "\n";
    return ::write(file.fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

} // namespace tavik::signin
