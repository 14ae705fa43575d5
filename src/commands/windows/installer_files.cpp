// The updater's files through the wide calls. The download folder is refused when it is a
// reparse point or owned by another account; a sealed copy is read-only.
#include "src/commands/installer_files.h"

#include "platform/os/env.h"
#include "platform/os/windows/private_dir.h"
#include "platform/os/windows/wide.h"

#include <windows.h>

#include <utility>

namespace tavik::shell::files {

namespace {

using Failure = std::unexpected<std::string>;

Failure last_error() { return Failure(os::windows_error_text(GetLastError())); }

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE value) : h(value) { }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    ~Handle()
    {
        if (valid())
            CloseHandle(h);
    }
    [[nodiscard]] bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

std::expected<void, std::string> make_download_folder(std::filesystem::path const& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return Failure(ec.message());
    Handle dir(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir.valid())
        return last_error();
    if (!os::is_private_directory(dir.h))
        return Failure(os::windows_error_text(ERROR_ACCESS_DENIED));
    return {};
}

std::expected<void, std::string> create_download(std::filesystem::path const& path)
{
    // A file an earlier run started is read-only; it goes all the same.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        if (!DeleteFileW(path.c_str()))
            return last_error();
    }
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return last_error();
    return {};
}

std::expected<void, std::string> append_download(std::filesystem::path const& path, std::string_view bytes)
{
    Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, share_all, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return last_error();
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD put = 0;
        if (!WriteFile(file.h, bytes.data(), chunk, &put, nullptr))
            return last_error();
        bytes.remove_prefix(put);
    }
    // Closing may be where a write fails.
    HANDLE h = std::exchange(file.h, INVALID_HANDLE_VALUE);
    if (!CloseHandle(h))
        return last_error();
    return {};
}

std::optional<std::uint64_t> download_size(std::filesystem::path const& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void discard(StartedCopy const& copy)
{
    // A sealed copy is read-only, which would keep it from being deleted.
    SetFileAttributesW(copy.file.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ec;
    std::filesystem::remove_all(copy.folder, ec);
}

std::expected<StartedCopy, std::string> copy_for_start(std::filesystem::path const& path, std::uint64_t size)
{
    // Copied through the one handle that was checked, so the bytes are the file's as it was judged.
    Handle from(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from.valid())
        return last_error();
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(from.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(from.h, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
        || ((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) != size)
        return Failure(std::string("incomplete download"));

    StartedCopy copy;
    for (int attempt = 0;; ++attempt) {
        std::uint64_t nonce = 0;
        if (!os::random_bytes(&nonce, sizeof nonce))
            nonce = GetTickCount64() + static_cast<std::uint64_t>(attempt);
        copy.folder = path.parent_path() / (L".started-" + std::to_wstring(nonce % 1000000007u));
        if (CreateDirectoryW(copy.folder.c_str(), nullptr))
            break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100)
            return last_error();
    }
    copy.file = copy.folder / path.filename();
    std::expected<void, std::string> written;
    {
        Handle to(CreateFileW(copy.file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!to.valid()) {
            written = last_error();
        } else {
            std::uint64_t copied = 0;
            std::string buffer(std::size_t { 1 } << 20, '\0');
            DWORD got = 0;
            while (written && ReadFile(from.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
                DWORD put = 0;
                if (!WriteFile(to.h, buffer.data(), got, &put, nullptr) || put != got)
                    written = last_error();
                copied += got;
            }
            HANDLE h = std::exchange(to.h, INVALID_HANDLE_VALUE);
            if (!CloseHandle(h) && written)
                written = last_error();
            if (written && copied != size)
                written = Failure(std::string("incomplete download"));
        }
    }
    if (!written) {
        discard(copy);
        return Failure(written.error());
    }
    return copy;
}

std::expected<void, std::string> seal(std::filesystem::path const& path, bool)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY))
        return last_error();
    return {};
}

} // namespace tavik::shell::files
