#include "src/commands/installer_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/file.h"

namespace tavik::shell::files {

namespace {

using Failure = std::unexpected<std::string>;

// Makes each missing folder of `folder` and its parents, private (0700).
std::expected<void, std::string> make_folders(std::filesystem::path const& folder)
{
    std::filesystem::path at;
    for (auto const& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            return Failure(os::error_text(errno));
    }
    return {};
}

} // namespace

std::expected<void, std::string> make_download_folder(std::filesystem::path const& folder)
{
    if (auto made = make_folders(folder); !made)
        return Failure(made.error());
    struct stat st { };
    if (::lstat(folder.c_str(), &st) != 0)
        return Failure(os::error_text(errno));
    if (!S_ISDIR(st.st_mode))
        return Failure(os::error_text(ENOTDIR));
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Failure(os::error_text(EACCES));
    return {};
}

std::expected<void, std::string> create_download(std::filesystem::path const& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Failure(os::error_text(errno));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failure(os::error_text(errno));
    ::close(fd);
    return {};
}

std::expected<void, std::string> append_download(std::filesystem::path const& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Failure(os::error_text(errno));
    auto written = os::write_all(fd, bytes.data(), bytes.size());
    int closed = ::close(fd);
    if (!written)
        return Failure(written.error());
    if (closed != 0)
        return Failure(os::error_text(errno));
    return {};
}

std::optional<std::uint64_t> download_size(std::filesystem::path const& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<Seal, std::string> seal_download(std::filesystem::path const& path, bool executable)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return Failure(os::error_text(errno));
    if (::chmod(path.c_str(), S_IRUSR | (executable ? S_IXUSR : 0)) != 0)
        return Failure(os::error_text(errno));
    return Seal { static_cast<std::uint32_t>(st.st_mode & 07777) };
}

void unseal_download(std::filesystem::path const& path, Seal seal)
{
    (void)::chmod(path.c_str(), static_cast<mode_t>(seal.previous));
}

} // namespace tavik::shell::files
