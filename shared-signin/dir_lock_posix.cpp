#include "shared-signin/lock_dir.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace tavik::signin::detail {

class LockDir {
public:
    explicit LockDir(int descriptor)
        : fd(descriptor)
    {
    }
    ~LockDir() { ::close(fd); }
    LockDir(LockDir const&) = delete;
    LockDir& operator=(LockDir const&) = delete;

    int const fd;
};

void LockDirClose::operator()(LockDir* dir) const noexcept { delete dir; }

namespace {

namespace fs = std::filesystem;

constexpr char lock_name[] = "device.lock";
constexpr char stamp_name[] = "signed-out-at";

std::string errno_text(int error) { return std::strerror(error); }

struct Fd {
    int fd { -1 };
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

LockFileId id_of(struct stat const& st)
{
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return LockFileId {
        .volume = static_cast<std::uint64_t>(st.st_dev),
        .index = static_cast<std::uint64_t>(st.st_ino),
        .modified = modified,
    };
}

// Calls `lookup(buffer, size)` (a getpw*_r or getgr*_r call) with a buffer that grows while
// the call says ERANGE.
template<typename Lookup>
bool with_buffer(Lookup lookup)
{
    std::vector<char> buffer(16384);
    for (;;) {
        int error = lookup(buffer.data(), buffer.size());
        if (error != ERANGE)
            return error == 0;
        if (buffer.size() > (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

// getpwent_r walks one process-wide cursor.
std::mutex account_scan_mutex;

// A user-private group: the user's primary group, with no member but the user, and the primary
// group of no other account. Systems that make one per user create files and directories
// group-writable (umask 002), so such a directory is still private.
bool is_own_private_group(gid_t gid)
{
    uid_t const uid = ::geteuid();
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string user;
    bool ok = with_buffer([&](char* buffer, std::size_t size) {
        int error = ::getpwuid_r(uid, &pw, buffer, size, &found);
        if (error == 0 && found)
            user = pw.pw_name;
        return error;
    });
    if (!ok || !found || pw.pw_gid != gid)
        return false;

    struct group gr {};
    struct group* group_found = nullptr;
    bool only_user = false;
    ok = with_buffer([&](char* buffer, std::size_t size) {
        int error = ::getgrgid_r(gid, &gr, buffer, size, &group_found);
        if (error == 0 && group_found) {
            only_user = true;
            for (char** member = gr.gr_mem; member && *member; ++member)
                only_user = only_user && user == *member;
        }
        return error;
    });
    if (!ok || !group_found || !only_user)
        return false;

    std::lock_guard scan(account_scan_mutex);
    bool shared = false;
    ::setpwent();
    with_buffer([&](char* buffer, std::size_t size) {
        struct passwd other {};
        struct passwd* next = nullptr;
        int error = 0;
        while ((error = ::getpwent_r(&other, buffer, size, &next)) == 0 && next) {
            if (other.pw_gid == gid && other.pw_uid != uid)
                shared = true;
        }
        // ENOENT ends the list; ERANGE starts it again with a larger buffer.
        if (error == ERANGE)
            ::setpwent();
        return error == ENOENT ? 0 : error;
    });
    ::endpwent();
    return !shared;
}

bool is_private(struct stat const& st)
{
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0)
        return false;
    return (st.st_mode & S_IWGRP) == 0 || is_own_private_group(st.st_gid);
}

std::expected<void, std::string> make_dir(fs::path const& dir)
{
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)
        return {};
    if (errno != ENOENT)
        return std::unexpected(dir.string() + ": " + errno_text(errno));
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec)
        return std::unexpected(dir.parent_path().string() + ": " + ec.message());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(dir.string() + ": " + errno_text(errno));
    return {};
}

// A guard held on the directory itself: flock admits one open description at a time, across
// processes and threads, and is dropped by the kernel with the holder's descriptor.
class DirGuard {
public:
    DirGuard(int fd, std::chrono::milliseconds wait)
        : m_fd(fd)
    {
        auto const deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_state = State::Held;
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                // A file system without flock: the re-check under no guard is what is left.
                m_state = State::Unsupported;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~DirGuard()
    {
        if (m_state == State::Held)
            ::flock(m_fd, LOCK_UN);
    }
    DirGuard(DirGuard const&) = delete;
    DirGuard& operator=(DirGuard const&) = delete;

    [[nodiscard]] bool contended() const { return m_state == State::Contended; }

private:
    enum class State { Contended, Held, Unsupported };
    int m_fd;
    State m_state { State::Contended };
};

} // namespace

std::expected<LockDirPtr, std::string> open_lock_dir(fs::path const& dir, DirUse use)
{
    if (dir.empty())
        return std::unexpected(std::string("empty directory path"));
    if (use == DirUse::Create) {
        if (auto made = make_dir(dir); !made)
            return std::unexpected(made.error());
    }
    // Checked on the open descriptor: the base may be the shared temporary directory, where
    // another local user could plant a link or a directory of their own.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(dir.string() + ": " + errno_text(errno));
    LockDirPtr opened(new LockDir(fd));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(dir.string() + ": " + errno_text(errno));
    if (!is_private(st))
        return std::unexpected(dir.string() + ": unsafe directory (not a private directory of this user)");
    return opened;
}

std::expected<std::optional<LockFileId>, std::string> create_lock_file(LockDir& dir)
{
    Fd file { ::openat(dir.fd, lock_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) };
    if (file.fd < 0) {
        if (errno == EEXIST)
            return std::optional<LockFileId> {};
        return std::unexpected(errno_text(errno));
    }
    auto line = std::to_string(::getpid()) + "\n";
    [[maybe_unused]] auto written = ::write(file.fd, line.data(), line.size());
    // Taken after the write, which set the time that identifies this file.
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return std::unexpected(errno_text(errno));
    return std::optional<LockFileId> { id_of(st) };
}

std::optional<LockFileId> lock_file_id(LockDir& dir)
{
    struct stat st {};
    if (::fstatat(dir.fd, lock_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return id_of(st);
}

Removal remove_lock_file_if(LockDir& dir, LockFileId const& expected, std::chrono::milliseconds wait)
{
    DirGuard guard(dir.fd, wait);
    if (guard.contended())
        return Removal::Contended;
    auto now = lock_file_id(dir);
    if (!now || *now != expected)
        return Removal::NotSame;
    if (::unlinkat(dir.fd, lock_name, 0) == 0)
        return Removal::Removed;
    return errno == ENOENT ? Removal::NotSame : Removal::Failed;
}

std::optional<std::string> read_stamp_file(LockDir& dir)
{
    Fd file { ::openat(dir.fd, stamp_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) };
    if (file.fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer {};
    for (;;) {
        auto n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

bool replace_stamp_file(LockDir& dir, std::string_view text)
{
    struct stat st {};
    if (::fstatat(dir.fd, stamp_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode))
            return false;
    } else if (errno != ENOENT) {
        return false;
    }

    // A name of this process and moment; another writer's never collides with it.
    static std::atomic<unsigned> counter { 0 };
    std::string temp = std::string(stamp_name) + ".new-" + std::to_string(::getpid()) + "-"
        + std::to_string(counter.fetch_add(1)) + "-"
        + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    Fd file { ::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) };
    if (file.fd < 0)
        return false;
    bool ok = ::write(file.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(std::exchange(file.fd, -1)) == 0 && ok;
    ok = ok && ::renameat(dir.fd, temp.c_str(), dir.fd, stamp_name) == 0;
    if (!ok)
        ::unlinkat(dir.fd, temp.c_str(), 0);
    return ok;
}

} // namespace tavik::signin::detail
