// The shared directory on Windows. The directory is refused when it is a reparse point or
// owned by another account, and it is held open without delete sharing while it is used, so it
// cannot be swapped in between. A stale lock file is judged and deleted through one handle that
// nobody else may open meanwhile, so among takers only one deletes it.
#include "shared-signin/lock_dir.h"

#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "platform/os/windows/private_dir.h"
#include "platform/os/windows/wide.h"

#include <windows.h>

#include <array>
#include <thread>
#include <utility>

namespace tavik::signin::detail {

namespace fs = std::filesystem;

namespace {

constexpr wchar_t lock_name[] = L"device.lock";
constexpr wchar_t stamp_name[] = L"signed-out-at";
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

std::chrono::system_clock::time_point to_time_point(FILETIME t)
{
    auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    // 100-nanosecond ticks since 1601; 1970 is 11644473600 seconds later.
    auto since_epoch = std::chrono::nanoseconds((ticks - 116444736000000000LL) * 100);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

std::optional<LockFileId> id_of(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info))
        return std::nullopt;
    return LockFileId {
        .volume = info.dwVolumeSerialNumber,
        .index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        .modified = to_time_point(info.ftLastWriteTime),
    };
}

bool mark_deleted(HANDLE h)
{
    FILE_DISPOSITION_INFO disposition {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

} // namespace

class LockDir {
public:
    LockDir(fs::path dir, Handle opened)
        : path(std::move(dir))
        , handle(std::move(opened))
    {
    }
    fs::path path;
    Handle handle; // keeps the directory from being renamed or deleted meanwhile
};

void LockDirClose::operator()(LockDir* dir) const noexcept { delete dir; }

std::expected<LockDirPtr, std::string> open_lock_dir(fs::path const& dir, DirUse use)
{
    if (dir.empty())
        return std::unexpected(std::string("empty directory path"));
    if (use == DirUse::Create) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return std::unexpected(os::path_to_utf8(dir) + ": " + ec.message());
    }
    Handle h(CreateFileW(dir.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid())
        return std::unexpected(error_text(dir, GetLastError()));
    if (!os::is_private_directory(h.h))
        return std::unexpected(os::path_to_utf8(dir) + ": unsafe directory (not a private directory of this user)");
    return LockDirPtr(new LockDir(dir, std::move(h)));
}

std::expected<std::optional<LockFileId>, std::string> create_lock_file(LockDir& dir)
{
    auto path = dir.path / lock_name;
    Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        DWORD error = GetLastError();
        // A file that is being deleted answers "access denied" until its last handle closes.
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED)
            return std::optional<LockFileId> {};
        return std::unexpected(os::windows_error_text(error));
    }
    auto line = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD put = 0;
    WriteFile(h.h, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
    // Named once the write is done, so the time of the last write is final.
    FlushFileBuffers(h.h);
    auto id = id_of(h.h);
    return id ? std::optional<LockFileId>(*id) : std::optional<LockFileId>(LockFileId {});
}

std::optional<LockFileId> lock_file_id(LockDir& dir)
{
    Handle h(CreateFileW((dir.path / lock_name).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid())
        return std::nullopt;
    return id_of(h.h);
}

Removal remove_lock_file_if(LockDir& dir, LockFileId const& expected, std::chrono::milliseconds wait)
{
    auto path = dir.path / lock_name;
    auto const deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // No sharing: while this handle is open, no other taker can judge or delete the file.
        Handle h(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (h.valid()) {
            if (id_of(h.h) != expected)
                return Removal::NotSame;
            return mark_deleted(h.h) ? Removal::Removed : Removal::Failed;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Removal::NotSame;
        if (error != ERROR_SHARING_VIOLATION)
            return Removal::Failed;
        if (std::chrono::steady_clock::now() >= deadline)
            return Removal::Contended;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::string> read_stamp_file(LockDir& dir)
{
    Handle h(CreateFileW((dir.path / stamp_name).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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

bool replace_stamp_file(LockDir& dir, std::string_view text)
{
    std::uint64_t nonce = 0;
    if (!os::random_bytes(&nonce, sizeof nonce))
        nonce = GetTickCount64();
    auto temporary = dir.path / (L"signed-out-at." + std::to_wstring(GetCurrentProcessId()) + L"."
                              + std::to_wstring(nonce) + L".tmp");
    {
        Handle h(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
            nullptr));
        if (!h.valid())
            return false;
        DWORD put = 0;
        if (!WriteFile(h.h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put != text.size()) {
            mark_deleted(h.h);
            return false;
        }
    }
    // A reader that has the stamp open for a moment keeps it from being replaced.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (MoveFileExW(temporary.c_str(), (dir.path / stamp_name).c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    DeleteFileW(temporary.c_str());
    return false;
}

} // namespace tavik::signin::detail
