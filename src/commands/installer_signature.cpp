#include "src/commands/installer_signature.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/os/env.h"
#include "platform/os/fatal.h"
#include "platform/os/file.h"
#include "platform/os/process.h"
#include "platform/url/ascii.h"
#include "platform/url/percent_encode.h"

namespace tavik::shell {

using url::ascii_lower;

namespace {

using Reason = std::unexpected<std::string>;


struct Fd {
    int fd { -1 };
    explicit Fd(int f) : fd(f) { }
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) { }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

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

// A file opened for reading, with its size; closed when it ends.
struct OpenedFile {
    Fd handle;
    std::uint64_t size;
    [[nodiscard]] int fd() const { return handle.fd; }
};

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

// A private directory for the verifiers' input files, removed with them.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string templ = (os::temp_dir() / "tavik-verify-XXXXXX").string();
        if (::mkdtemp(templ.data()))
            m_path = templ;
        else
            m_error = os::error_text(errno);
    }
    ~ScratchDir()
    {
        if (!m_path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;

    [[nodiscard]] bool ok() const { return !m_path.empty(); }
    [[nodiscard]] std::string const& error() const { return m_error; }
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::string m_error;
};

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

// ---- SHA-256, through OpenSSL ----

class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new())
    {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            os::fatal_stop("cannot start a SHA-256 digest");
    }

    void update(unsigned char const* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }

    // The digest as lower-case hexadecimal.
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        static char const digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_context;
};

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

// ---- Authenticode through osslsigncode ----

// osslsigncode prints names the way X509_NAME_oneline does ("/O=x/CN=y"),
// where a '/' inside a value is not escaped. The name counts only when the
// subject holds exactly one "CN=" part and that part is the signer, so a
// value that smuggles in a second "/CN=" makes the file refused.
bool subject_names(std::string_view subject, std::string_view signer)
{
    if (!subject.starts_with('/'))
        return false;
    int common_names = 0;
    bool match = false;
    subject.remove_prefix(1);
    while (true) {
        auto end = subject.find('/');
        auto part = subject.substr(0, end);
        auto eq = part.find('=');
        if (eq == 0 || eq == std::string_view::npos)
            return false;
        if (part.substr(0, eq) == "CN") {
            ++common_names;
            match = part.substr(eq + 1) == signer;
        }
        if (end == std::string_view::npos)
            break;
        subject.remove_prefix(end + 1);
    }
    return common_names == 1 && match;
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

std::expected<void, std::string> verify_authenticode(std::filesystem::path const& path, TrustAnchors const& anchors)
{
    if (anchors.authenticode_ca.empty())
        return Reason(std::string("no trust anchor for Authenticode signatures"));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(anchors.authenticode_ca, ec))
        return Reason(std::string("trust anchor missing"));
    auto finished = os::run({ "osslsigncode", "verify", "-CAfile", anchors.authenticode_ca.string(), "-in", path.string() },
        { os::Stream::Null, os::Stream::Capture, os::Stream::Capture });
    if (!finished)
        return Reason("osslsigncode: " + finished.error());
    if (finished->exit_code != 0)
        return Reason(std::string("signature not valid"));

    // Each signature (the primary one and any nested one) lists its signer's
    // certificate first under "Signer's certificate:"; every signer must be
    // the publisher.
    int signers = 0;
    bool expect_subject = false;
    bool foreign = false;
    std::string_view out = finished->out;
    while (!out.empty()) {
        auto end = out.find('\n');
        auto line = trim(out.substr(0, end));
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        if (line == "Signer's certificate:") {
            expect_subject = true;
        } else if (expect_subject && line.starts_with("Subject:")) {
            expect_subject = false;
            ++signers;
            if (!subject_names(trim(line.substr(8)), anchors.signer))
                foreign = true;
        }
    }
    if (signers == 0)
        return Reason(std::string("signer not found"));
    if (foreign)
        return Reason(std::string("not signed by ") + anchors.signer);
    return {};
}

// ---- .deb: the debsigs origin signature ----

struct ArMember {
    std::string name;
    std::uint64_t offset { 0 };
    std::uint64_t size { 0 };
};

std::expected<std::vector<ArMember>, std::string> read_ar(int fd, std::uint64_t file_size)
{
    char magic[8];
    if (file_size < 8 || !read_at(fd, 0, magic, 8) || std::memcmp(magic, "!<arch>\n", 8) != 0)
        return Reason(std::string("not a Debian package"));
    std::vector<ArMember> members;
    std::uint64_t at = 8;
    while (at < file_size) {
        // A package has a handful of members; a long run is not one.
        if (members.size() >= 16 || file_size - at < 60)
            return Reason(std::string("not a Debian package"));
        char header[60];
        if (!read_at(fd, at, header, 60) || header[58] != '`' || header[59] != '\n')
            return Reason(std::string("not a Debian package"));
        std::string_view name = trim(std::string_view(header, 16));
        if (name.ends_with('/'))
            name.remove_suffix(1);
        std::uint64_t size = 0;
        std::string_view digits = trim(std::string_view(header + 48, 10));
        if (digits.empty())
            return Reason(std::string("not a Debian package"));
        for (char c : digits) {
            if (c < '0' || c > '9')
                return Reason(std::string("not a Debian package"));
            size = size * 10 + static_cast<std::uint64_t>(c - '0');
        }
        std::uint64_t data = at + 60;
        if (size > file_size - data)
            return Reason(std::string("not a Debian package"));
        members.push_back({ std::string(name), data, size });
        at = data + size + (size & 1);
    }
    return members;
}

std::expected<void, std::string> copy_range(int from, std::uint64_t offset, std::uint64_t size, int to)
{
    std::string buffer(1 << 16, '\0');
    while (size > 0) {
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        if (auto r = read_at(from, offset, buffer.data(), take); !r)
            return r;
        if (auto w = os::write_all(to, buffer.data(), take); !w)
            return w;
        offset += take;
        size -= take;
    }
    return {};
}

std::expected<void, std::string> verify_deb(std::filesystem::path const& path, TrustAnchors const& anchors)
{
    auto file = open_sized(path);
    if (!file)
        return Reason(file.error());
    auto members = read_ar(file->fd(), file->size);
    if (!members)
        return Reason(members.error());

    // dpkg's layout: debian-binary, control.tar.*, data.tar.*, then only
    // members whose names start with '_'. The origin signature covers the
    // first three, concatenated in that order.
    auto const& m = *members;
    if (m.size() < 3 || m[0].name != "debian-binary" || !m[1].name.starts_with("control.tar")
        || !m[2].name.starts_with("data.tar"))
        return Reason(std::string("not a Debian package"));
    ArMember const* origin = nullptr;
    for (std::size_t i = 3; i < m.size(); ++i) {
        if (!m[i].name.starts_with('_'))
            return Reason(std::string("not a Debian package"));
        if (m[i].name == "_gpgorigin") {
            if (origin)
                return Reason(std::string("more than one origin signature"));
            origin = &m[i];
        }
    }
    if (!origin)
        return Reason(std::string("not signed"));
    if (origin->size > 64 * 1024)
        return Reason(std::string("signature too large"));

    ScratchDir scratch;
    if (!scratch.ok())
        return Reason(scratch.error());
    std::string signature(static_cast<std::size_t>(origin->size), '\0');
    if (auto r = read_at(file->fd(), origin->offset, signature.data(), signature.size()); !r)
        return r;
    auto sig_path = scratch.path() / "origin.sig";
    if (auto w = write_file(sig_path, signature); !w)
        return w;
    auto data_path = scratch.path() / "signed";
    {
        auto created = create_private(data_path);
        if (!created)
            return Reason(created.error());
        Fd data(*created);
        for (std::size_t i = 0; i < 3; ++i) {
            if (auto r = copy_range(file->fd(), m[i].offset, m[i].size, data.fd); !r)
                return r;
        }
    }
    return run_gpgv(anchors, scratch, sig_path, data_path);
}

// ---- .AppImage: the embedded signature ----

std::uint64_t little_endian(unsigned char const* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

std::expected<std::optional<FileRange>, std::string> find_section(int fd, std::uint64_t file_size, std::string_view wanted)
{
    auto not_elf = Reason(std::string("not an ELF file"));
    unsigned char header[64];
    if (file_size < 52 || !read_at(fd, 0, header, std::min<std::uint64_t>(64, file_size)))
        return not_elf;
    if (std::memcmp(header, "\x7f" "ELF", 4) != 0 || header[5] != 1)
        return not_elf;
    bool wide = header[4] == 2;
    if (!wide && header[4] != 1)
        return not_elf;
    if (wide && file_size < 64)
        return not_elf;
    std::uint64_t shoff = wide ? little_endian(header + 0x28, 8) : little_endian(header + 0x20, 4);
    std::uint64_t entsize = little_endian(header + (wide ? 0x3A : 0x2E), 2);
    std::uint64_t count = little_endian(header + (wide ? 0x3C : 0x30), 2);
    std::uint64_t strndx = little_endian(header + (wide ? 0x3E : 0x32), 2);
    if (count == 0)
        return std::nullopt;
    std::uint64_t min_entsize = wide ? 0x40 : 0x28;
    if (entsize < min_entsize || strndx >= count || shoff > file_size || count * entsize > file_size - shoff)
        return Reason(std::string("bad ELF section table"));

    struct Section {
        std::uint32_t name;
        std::uint32_t type;
        std::uint64_t offset;
        std::uint64_t size;
    };
    auto section = [&](std::uint64_t i) -> std::expected<Section, std::string> {
        unsigned char e[0x40];
        if (auto r = read_at(fd, shoff + i * entsize, e, static_cast<std::size_t>(min_entsize)); !r)
            return Reason(r.error());
        Section s {};
        s.name = static_cast<std::uint32_t>(little_endian(e, 4));
        s.type = static_cast<std::uint32_t>(little_endian(e + 4, 4));
        s.offset = wide ? little_endian(e + 0x18, 8) : little_endian(e + 0x10, 4);
        s.size = wide ? little_endian(e + 0x20, 8) : little_endian(e + 0x14, 4);
        return s;
    };
    constexpr std::uint32_t nobits = 8;
    auto names = section(strndx);
    if (!names)
        return Reason(names.error());
    if (names->type == nobits || names->offset > file_size || names->size > file_size - names->offset
        || names->size > (1u << 20))
        return Reason(std::string("bad ELF section table"));
    std::string table(static_cast<std::size_t>(names->size), '\0');
    if (auto r = read_at(fd, names->offset, table.data(), table.size()); !r)
        return Reason(r.error());

    std::optional<FileRange> found;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto s = section(i);
        if (!s)
            return Reason(s.error());
        if (s->name >= table.size())
            continue;
        auto end = table.find('\0', s->name);
        if (end == std::string::npos || std::string_view(table).substr(s->name, end - s->name) != wanted)
            continue;
        if (found)
            return Reason(std::string("section ") + std::string(wanted) + " appears twice");
        if (s->type == nobits || s->offset > file_size || s->size > file_size - s->offset)
            return Reason(std::string("bad ELF section ") + std::string(wanted));
        found = FileRange { s->offset, s->size };
    }
    return found;
}

std::expected<std::string, std::string> sha256_hex_fd(int fd, std::uint64_t size, std::vector<FileRange> const& zeroed)
{
    Sha256 hash;
    std::string buffer(1 << 16, '\0');
    std::uint64_t at = 0;
    while (at < size) {
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, buffer.size()));
        if (auto r = read_at(fd, at, buffer.data(), take); !r)
            return Reason(r.error());
        for (auto const& range : zeroed) {
            std::uint64_t from = std::max(at, range.offset);
            std::uint64_t to = std::min(at + take, range.offset + range.size);
            if (from < to)
                std::memset(buffer.data() + (from - at), 0, static_cast<std::size_t>(to - from));
        }
        hash.update(reinterpret_cast<unsigned char const*>(buffer.data()), take);
        at += take;
    }
    return hash.hex();
}

std::expected<void, std::string> verify_appimage(std::filesystem::path const& path, TrustAnchors const& anchors)
{
    auto file = open_sized(path);
    if (!file)
        return Reason(file.error());
    auto sig = find_section(file->fd(), file->size, ".sha256_sig");
    if (!sig)
        return Reason(sig.error());
    auto key = find_section(file->fd(), file->size, ".sig_key");
    if (!key)
        return Reason(key.error());
    if (!*sig || (*sig)->size == 0 || (*sig)->size > 64 * 1024)
        return Reason(std::string("not signed"));

    // The section is reserved at a fixed size; the signature fills its start.
    std::string signature(static_cast<std::size_t>((*sig)->size), '\0');
    if (auto r = read_at(file->fd(), (*sig)->offset, signature.data(), signature.size()); !r)
        return r;
    signature.erase(signature.find_last_not_of('\0') + 1);
    if (signature.empty())
        return Reason(std::string("not signed"));

    std::vector<FileRange> zeroed { **sig };
    if (*key)
        zeroed.push_back(**key);
    auto digest = sha256_hex_fd(file->fd(), file->size, zeroed);
    if (!digest)
        return Reason(digest.error());

    ScratchDir scratch;
    if (!scratch.ok())
        return Reason(scratch.error());
    auto sig_path = scratch.path() / "digest.sig";
    auto digest_path = scratch.path() / "digest";
    if (auto w = write_file(sig_path, signature); !w)
        return w;
    if (auto w = write_file(digest_path, *digest); !w)
        return w;
    return run_gpgv(anchors, scratch, sig_path, digest_path);
}

} // namespace

std::expected<void, std::string> verify_installer(std::filesystem::path const& path, TrustAnchors const& anchors)
{
    if (anchors.signer.empty())
        return Reason(std::string("no publisher configured"));
    auto name = ascii_lower(path.filename().string());
    if (name.ends_with(".exe") || name.ends_with(".msi"))
        return verify_authenticode(path, anchors);
    if (name.ends_with(".appimage"))
        return verify_appimage(path, anchors);
    if (name.ends_with(".deb"))
        return verify_deb(path, anchors);
    return Reason(std::string("unsupported installer kind"));
}

std::expected<std::optional<FileRange>, std::string>
elf_section_range(std::filesystem::path const& path, std::string_view name)
{
    auto file = open_sized(path);
    if (!file)
        return Reason(file.error());
    return find_section(file->fd(), file->size, name);
}

std::expected<std::string, std::string>
sha256_hex_zeroing(std::filesystem::path const& path, std::vector<FileRange> const& zeroed)
{
    auto file = open_sized(path);
    if (!file)
        return Reason(file.error());
    return sha256_hex_fd(file->fd(), file->size, zeroed);
}

} // namespace tavik::shell
