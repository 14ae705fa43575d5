#include "src/commands/installer_check/support.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/env.h"
#include "platform/os/fatal.h"
#include "platform/os/file.h"
#include "platform/os/process.h"
#include "platform/url/percent_encode.h"

namespace tavik::shell::installer_check {

using Reason = std::unexpected<std::string>;

Fd::~Fd()
{
    if (fd >= 0)
        ::close(fd);
}

std::expected<int, std::string> open_read(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Reason(os::error_text(errno));
    return fd;
}

std::expected<std::uint64_t, std::string> file_size(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return Reason(os::error_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<OpenedFile, std::string> open_sized(std::filesystem::path const& path)
{
    auto opened = open_read(path);
    if (!opened)
        return Reason(opened.error());
    Fd file(*opened);
    auto size = file_size(file.fd);
    if (!size)
        return Reason(size.error());
    return OpenedFile { std::move(file), *size };
}

// Reads exactly `size` bytes at `offset`; a short file is an error.
std::expected<void, std::string> read_at(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        ssize_t got = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Reason(os::error_text(errno));
        }
        if (got == 0)
            return Reason(std::string("unexpected end of file"));
        p += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

ScratchDir::ScratchDir()
{
    std::string templ = (os::temp_dir() / "tavik-verify-XXXXXX").string();
    if (::mkdtemp(templ.data()))
        m_path = templ;
    else
        m_error = os::error_text(errno);
}
ScratchDir::~ScratchDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

std::expected<int, std::string> create_private(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Reason(os::error_text(errno));
    return fd;
}

std::expected<void, std::string> write_file(std::filesystem::path const& path, std::string_view bytes)
{
    auto fd = create_private(path);
    if (!fd)
        return Reason(fd.error());
    Fd owner(*fd);
    return os::write_all(owner.fd, bytes.data(), bytes.size());
}

// ---- OpenPGP through gpgv ----

// "Name", "Name <mail>" and "Name (comment) <mail>" name the publisher "Name".
bool user_id_names(std::string_view user_id, std::string_view signer)
{
    if (signer.empty() || !user_id.starts_with(signer))
        return false;
    auto rest = user_id.substr(signer.size());
    return rest.empty() || rest.starts_with(" <") || rest.starts_with(" (");
}

// gpgv's status lines decide, not its exit code alone: every signature must
// be good, and each good one made by the publisher's key.
std::expected<void, std::string> run_gpgv(TrustAnchors const& anchors, ScratchDir const& scratch,
    std::filesystem::path const& signature, std::filesystem::path const& data)
{
    if (anchors.openpgp_keyring.empty())
        return Reason(std::string("no trust anchor for OpenPGP signatures"));
    std::error_code ec;
    auto keyring = std::filesystem::absolute(anchors.openpgp_keyring, ec);
    if (ec || !std::filesystem::is_regular_file(keyring, ec))
        return Reason(std::string("trust anchor missing"));

    auto home = scratch.path() / "gnupg";
    if (::mkdir(home.c_str(), 0700) != 0)
        return Reason(os::error_text(errno));
    auto finished = os::run({ "gpgv", "--homedir", home.string(), "--status-fd", "1", "--keyring", keyring.string(),
                                "--", signature.string(), data.string() },
        { os::Stream::Null, os::Stream::Capture, os::Stream::Capture });
    if (!finished)
        return Reason("gpgv: " + finished.error());

    int good = 0;
    int valid = 0;
    bool bad = false;
    bool foreign = false;
    std::string_view out = finished->out;
    while (!out.empty()) {
        auto end = out.find('\n');
        auto line = out.substr(0, end);
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        constexpr std::string_view prefix = "[GNUPG:] ";
        if (!line.starts_with(prefix))
            continue;
        line.remove_prefix(prefix.size());
        auto keyword = line.substr(0, line.find(' '));
        if (keyword == "GOODSIG") {
            ++good;
            // GOODSIG <key id> <user id>
            auto after_key = line.find(' ', keyword.size() + 1);
            auto user_id = after_key == std::string_view::npos ? std::string() : url::percent_decode(line.substr(after_key + 1));
            if (!user_id_names(user_id, anchors.signer))
                foreign = true;
        } else if (keyword == "VALIDSIG") {
            ++valid;
        } else if (keyword == "BADSIG" || keyword == "ERRSIG" || keyword == "EXPSIG" || keyword == "EXPKEYSIG"
            || keyword == "REVKEYSIG" || keyword == "NODATA") {
            bad = true;
        }
    }
    if (finished->exit_code != 0 || bad || good == 0 || good != valid)
        return Reason(std::string("signature not valid"));
    if (foreign)
        return Reason(std::string("not signed by ") + anchors.signer);
    return {};
}

std::string_view trim(std::string_view text)
{
    auto const blank = " \t\r";
    auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blank);
    return text.substr(first, last - first + 1);
}

} // namespace tavik::shell::installer_check
