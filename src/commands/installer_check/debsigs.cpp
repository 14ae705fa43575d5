// The debsigs origin signature of .deb installers, by gpgv.
#include "src/commands/installer_check/formats.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "platform/os/file.h"
#include "src/commands/installer_check/support.h"

namespace tavik::shell::installer_check {

namespace {

using Reason = std::unexpected<std::string>;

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

} // namespace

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

} // namespace tavik::shell::installer_check
