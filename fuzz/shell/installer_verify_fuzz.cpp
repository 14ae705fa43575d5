// The whole installer check on arbitrary .deb (its ar archive reader and member layout)
// and .AppImage bytes, with a publisher but no keyring: it never crashes, never runs
// gpgv, and never accepts an installer.
#include "src/commands/installer_signature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A private folder for one input's file, removed with it.
class Folder {
public:
    Folder()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "tavik-fuzz-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            std::abort();
        m_path = templ;
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    Folder(Folder const&) = delete;
    Folder& operator=(Folder const&) = delete;
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void write_whole(std::filesystem::path const& path, std::uint8_t const* data, std::size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)))
        std::abort();
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the kind.
    Folder folder;
    auto path = folder.path() / ((data[0] & 1) ? "setup.deb" : "setup.AppImage");
    write_whole(path, data + 1, size - 1);
    tavik::shell::TrustAnchors const anchors { "Tavik", {}, {} };
    if (tavik::shell::verify_installer(path, anchors))
        std::abort();
    return 0;
}
