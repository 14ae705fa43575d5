// The environment is read and written as UTF-16: the C run time's getenv gives the ANSI code
// page, which cannot hold every name or value.
#include "platform/os/env.h"

#include "platform/os/windows/wide.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace tavik::os {

std::optional<std::string> get_env(std::string_view name)
{
    auto wide_name = widen(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (n < buffer.size())
            return narrow(std::wstring_view(buffer.data(), n));
        buffer.resize(n);
    }
}

std::expected<void, std::string> set_env(std::string_view name, std::string_view value)
{
    if (!SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()))
        return std::unexpected(windows_error_text(GetLastError()));
    return {};
}

std::expected<std::filesystem::path, std::string> current_exe()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::unexpected(windows_error_text(GetLastError()));
        if (n < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path temp_dir()
{
    // GetTempPathW: TMP, TEMP, USERPROFILE, then the Windows folder.
    std::error_code ec;
    auto path = std::filesystem::temp_directory_path(ec);
    if (ec)
        return std::filesystem::path(L"C:\\Windows\\Temp");
    return path;
}

bool random_bytes(void* out, std::size_t size)
{
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
               BCRYPT_USE_SYSTEM_PREFERRED_RNG)
        == 0;
}

} // namespace tavik::os
