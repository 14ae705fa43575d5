#include "platform/os/env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <system_error>

namespace tavik::os {

std::optional<std::string> get_env(std::string_view name)
{
    char const* value = std::getenv(std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::expected<void, std::string> set_env(std::string_view name, std::string_view value)
{
    if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

std::expected<std::filesystem::path, std::string> current_exe()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected(ec.message());
    return path;
}

std::filesystem::path temp_dir()
{
    // Taken as named, also when the folder does not exist yet: a caller that
    // needs a folder there makes it.
    for (char const* name : { "TMPDIR", "TMP", "TEMP", "TEMPDIR" }) {
        char const* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "/tmp";
}

bool random_bytes(void* out, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        ssize_t got = ::getrandom(p, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace tavik::os
