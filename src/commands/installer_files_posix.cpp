#include "src/commands/installer_files.h"

#include <cerrno>
#include <cstdlib>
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

void discard(StartedCopy const& copy)
{
    std::error_code ec;
    std::filesystem::remove_all(copy.folder, ec);
}

std::expected<StartedCopy, std::string> copy_for_start(std::filesystem::path const& path, std::uint64_t size)
{
    int from = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
        return Failure(os::error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } from_closer { from };
    struct stat st { };
    if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
        return Failure(std::string("incomplete download"));

    std::string folder = (path.parent_path() / ".started-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return Failure(os::error_text(errno));
    StartedCopy copy { folder, std::filesystem::path(folder) / path.filename() };
    int to = ::open(copy.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        auto failure = Failure(os::error_text(errno));
        discard(copy);
        return failure;
    }
    std::uint64_t copied = 0;
    std::string buffer(std::size_t { 1 } << 20, '\0');
    std::expected<void, std::string> written;
    while (written) {
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            written = Failure(os::error_text(errno));
            break;
        }
        if (got == 0)
            break;
        written = os::write_all(to, buffer.data(), static_cast<std::size_t>(got));
        copied += static_cast<std::uint64_t>(got);
    }
    int closed = ::close(to);
    if (written && closed != 0)
        written = Failure(os::error_text(errno));
    if (written && copied != size)
        written = Failure(std::string("incomplete download"));
    if (!written) {
        discard(copy);
        return Failure(written.error());
    }
    return copy;
}

std::expected<void, std::string> seal(std::filesystem::path const& path, bool executable)
{
    if (::chmod(path.c_str(), S_IRUSR | (executable ? S_IXUSR : 0)) != 0)
        return Failure(os::error_text(errno));
    return {};
}

} // namespace tavik::shell::files
