// The updater's files through the wide calls. The download folder is refused when it is a
// reparse point or owned by another account; a sealed file is read-only.
#include "src/commands/installer_files.h"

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

std::expected<Seal, std::string> seal_download(std::filesystem::path const& path, bool)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    if (!SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY))
        return last_error();
    return Seal { attributes };
}

void unseal_download(std::filesystem::path const& path, Seal seal)
{
    SetFileAttributesW(path.c_str(), seal.previous);
}

} // namespace tavik::shell::files
