// The signature embedded in .AppImage installers, by gpgv.
#include "src/commands/installer_check/formats.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "src/commands/installer_check/support.h"

namespace tavik::shell::installer_check {

namespace {

using Reason = std::unexpected<std::string>;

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

} // namespace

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

} // namespace tavik::shell::installer_check

namespace tavik::shell {

using installer_check::open_sized;
using Reason = std::unexpected<std::string>;

std::expected<std::optional<FileRange>, std::string>
elf_section_range(std::filesystem::path const& path, std::string_view name)
{
    auto file = open_sized(path);
    if (!file)
        return Reason(file.error());
    return installer_check::find_section(file->fd(), file->size, name);
}

std::expected<std::string, std::string>
sha256_hex_zeroing(std::filesystem::path const& path, std::vector<FileRange> const& zeroed)
{
    auto file = open_sized(path);
    if (!file)
        return Reason(file.error());
    return installer_check::sha256_hex_fd(file->fd(), file->size, zeroed);
}

} // namespace tavik::shell
