// The device lock and the stamp on Windows. The directory is refused when it is a reparse
// point or owned by another account; it is held open without delete sharing while it is used,
// so it cannot be swapped in between. A stale lock is judged and deleted through one handle
// opened without sharing, so two takers cannot both delete (one of them a fresh file); a
// guard deletes only the file it created.
#include "shared-signin/dir_lock.h"

#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "platform/os/windows/wide.h"

#include <windows.h>
#include <aclapi.h>

#include <array>
#include <memory>
#include <thread>
#include <utility>

namespace tavik::signin {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t lock_name[] = L"device.lock";
constexpr wchar_t stamp_name[] = L"signed-out-at";
constexpr auto stale_after = std::chrono::seconds(20);
constexpr auto retry_sleep = std::chrono::milliseconds(40);
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Handle {
    HANDLE h { INVALID_HANDLE_VALUE };
    Handle() = default;
    explicit Handle(HANDLE value) : h(value) { }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    Handle(Handle&& other) noexcept : h(std::exchange(other.h, INVALID_HANDLE_VALUE)) { }
    ~Handle()
    {
        if (valid())
            CloseHandle(h);
    }
    [[nodiscard]] bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

std::string error_text(fs::path const& path, DWORD code)
{
    return os::path_to_utf8(path) + ": " + os::windows_error_text(code);
}

std::unique_ptr<char[]> token_information(TOKEN_INFORMATION_CLASS kind)
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return nullptr;
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.h, kind, nullptr, 0, &size);
    auto data = std::make_unique<char[]>(size);
    if (size == 0 || !GetTokenInformation(token.h, kind, data.get(), size, &size))
        return nullptr;
    return data;
}

// The owner of new objects is the user or, for some administrators, the token's owner group.
bool owned_by_this_account(HANDLE dir)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(dir, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
            &descriptor)
        != ERROR_SUCCESS)
        return false;
    std::unique_ptr<void, decltype(&LocalFree)> free_descriptor(descriptor, &LocalFree);
    auto user = token_information(TokenUser);
    auto default_owner = token_information(TokenOwner);
    return (user && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid))
        || (default_owner && EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(default_owner.get())->Owner));
}

// Opens the existing `dir`, refusing a reparse point, a file and another account's directory.
std::expected<Handle, std::string> open_private_dir(fs::path const& dir)
{
    Handle h(CreateFileW(dir.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid())
        return std::unexpected(error_text(dir, GetLastError()));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h.h, &info))
        return std::unexpected(error_text(dir, GetLastError()));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
        || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !owned_by_this_account(h.h))
        return std::unexpected(os::path_to_utf8(dir) + ": unsafe directory (not a private directory of this user)");
    return h;
}

std::expected<Handle, std::string> make_private_dir(fs::path const& dir)
{
    if (dir.empty())
        return std::unexpected(std::string("empty directory path"));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(os::path_to_utf8(dir) + ": " + ec.message());
    return open_private_dir(dir);
}

// The volume's serial number and the file's index on it name the file; the time of its last
// write tells it from a later file that got the same index (wine reuses inode numbers).
std::uint64_t file_id(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info))
        return 0;
    std::uint64_t id = 0xcbf29ce484222325u;
    for (std::uint64_t part : { static_cast<std::uint64_t>(info.dwVolumeSerialNumber),
             (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
             (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime })
        id = (id ^ part) * 0x100000001b3u;
    return id;
}

std::int64_t filetime_ticks(FILETIME t)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

bool mark_deleted(HANDLE h)
{
    FILE_DISPOSITION_INFO disposition {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Deletes the lock file when its last write lies more than 20 s back. Judged and deleted
// through one handle that nobody else may open meanwhile.
bool delete_if_stale(fs::path const& path)
{
    Handle h(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid())
        return false;
    FILETIME written {};
    if (!GetFileTime(h.h, nullptr, nullptr, &written))
        return false;
    auto now_ticks = os::wall_clock_since_epoch().count() / 100 + 116444736000000000LL;
    auto age = std::chrono::nanoseconds((now_ticks - filetime_ticks(written)) * 100);
    if (age < std::chrono::nanoseconds::zero() || age <= stale_after)
        return false;
    return mark_deleted(h.h);
}

std::optional<std::string> read_small_file(fs::path const& path)
{
    Handle h(CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr));
    if (!h.valid())
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(h.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.h, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer {};
    DWORD got = 0;
    while (ReadFile(h.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
        text.append(buffer.data(), got);
    return text;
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
    , m_file_id(other.m_file_id)
    , m_held(std::exchange(other.m_held, false))
{
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

std::expected<DeviceLock, LockFailure> acquire_device_lock(fs::path const& dir, std::chrono::milliseconds timeout)
{
    auto dir_handle = make_private_dir(dir);
    if (!dir_handle)
        return std::unexpected(LockFailure { LockError::Io, dir_handle.error() });
    DeviceLock lock(dir / lock_name, -1);
    lock.m_held = false;

    auto const start = std::chrono::steady_clock::now();
    for (;;) {
        Handle h(CreateFileW(lock.m_path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
            nullptr));
        if (h.valid()) {
            auto line = std::to_string(GetCurrentProcessId()) + "\n";
            DWORD put = 0;
            WriteFile(h.h, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
            // Named once the write is done, so the time of the last write is final.
            FlushFileBuffers(h.h);
            lock.m_file_id = file_id(h.h);
            lock.m_held = true;
            return lock;
        }
        DWORD error = GetLastError();
        // A file that is being deleted answers "access denied" until its last handle closes.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
            return std::unexpected(LockFailure { LockError::Io, error_text(lock.m_path, error) });
        if (error != ERROR_ACCESS_DENIED && delete_if_stale(lock.m_path))
            continue;
        if (std::chrono::steady_clock::now() - start >= timeout)
            return std::unexpected(LockFailure { LockError::Busy, os::path_to_utf8(lock.m_path) });
        std::this_thread::sleep_for(retry_sleep);
    }
}

void release_device_lock(DeviceLock& lock)
{
    if (!lock.m_held)
        return;
    lock.m_held = false;
    // Someone judging the file stale holds it without sharing for a moment: try again briefly.
    for (int attempt = 0; attempt < 10; ++attempt) {
        Handle h(CreateFileW(lock.m_path.c_str(), DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (h.valid()) {
            // A successor's file, after ours went stale and was taken over, stays.
            if (file_id(h.h) == lock.m_file_id)
                mark_deleted(h.h);
            return;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::int64_t read_signed_out_at(fs::path const& dir)
{
    auto dir_handle = open_private_dir(dir);
    if (!dir_handle)
        return 0;
    auto text = read_small_file(dir / stamp_name);
    return text ? detail::parse_signed_out_at(*text) : 0;
}

bool write_signed_out_at(fs::path const& dir, std::int64_t stamp)
{
    auto dir_handle = make_private_dir(dir);
    if (!dir_handle)
        return false;
    // A new file renamed into place: whatever stood at the name, its target is never written.
    std::uint64_t nonce = 0;
    if (!os::random_bytes(&nonce, sizeof nonce))
        nonce = GetTickCount64();
    auto temporary = dir / (L"signed-out-at." + std::to_wstring(GetCurrentProcessId()) + L"."
                         + std::to_wstring(nonce) + L".tmp");
    {
        Handle h(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid())
            return false;
        auto line = std::to_string(stamp) + "\n";
        DWORD put = 0;
        if (!WriteFile(h.h, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) || put != line.size()) {
            mark_deleted(h.h);
            return false;
        }
    }
    // A reader that has the stamp open for a moment keeps it from being replaced.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (MoveFileExW(temporary.c_str(), (dir / stamp_name).c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    DeleteFileW(temporary.c_str());
    return false;
}

} // namespace tavik::signin
