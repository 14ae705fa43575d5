#include "tests/support/read_only_mount.h"

#include <fcntl.h>
#include <sched.h>
#include <string_view>
#include <sys/mount.h>
#include <unistd.h>

namespace tavik::test {
namespace {

bool write_text(char const* path, std::string_view text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

} // namespace

bool enter_read_only_mount(std::filesystem::path const& dir)
{
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // The directory's owner is root inside, and so is this process.
        if (!write_text("/proc/self/setgroups", "deny")
            || !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0
        && ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

std::vector<std::string> with_read_only_mount(std::filesystem::path const& dir, std::vector<std::string> argv)
{
    std::vector<std::string> wrapped { "/usr/bin/unshare" };
    if (::geteuid() != 0)
        wrapped.push_back("-r");
    wrapped.insert(wrapped.end(), { "--mount", "--propagation", "private", "/bin/sh", "-c",
        R"(mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@")", dir.string() });
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

} // namespace tavik::test
