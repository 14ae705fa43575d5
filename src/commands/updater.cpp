#include "src/commands/updater.h"

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/os/paths.h"
#include "platform/url/ascii.h"
#include "platform/url/percent_encode.h"
#include "platform/os/env.h"
#include "platform/os/process.h"
#include "src/commands/installer_files.h"
#include "platform/os/unicode_text.h"

namespace tavik::shell {

using url::ascii_lower;

namespace {

using Failure = std::unexpected<std::string>;

constexpr std::size_t max_name_length = 128;
constexpr std::array<std::string_view, 4> installer_kinds { ".exe", ".msi", ".appimage", ".deb" };


bool has_installer_kind(std::string_view name)
{
    auto lower = ascii_lower(name);
    for (auto kind : installer_kinds) {
        if (lower.ends_with(kind))
            return true;
    }
    return false;
}

// The path as UTF-8 text; an ill-formed sequence becomes U+FFFD.
std::string path_text(std::filesystem::path const& path) { return url::scrub_utf8(os::path_to_utf8(path)); }

constexpr char const* already_started = "an installer has already been started";

struct Command {
    std::vector<std::string> argv;
    bool make_executable { false };
};

Command installer_command(std::filesystem::path const& path)
{
    auto text = os::path_to_utf8(path);
    if (os::is_valid_utf8(text)) {
        auto lower = ascii_lower(text);
        if (lower.ends_with(".exe") || lower.ends_with(".msi"))
            return { { os::system_program("cmd"), "/C", "start", "", text, "/S", "/UPDATE", "/R" } };
        if (lower.ends_with(".appimage"))
            return { { text }, true };
    }
    return { { "xdg-open", text } };
}

} // namespace

std::filesystem::path download_folder() { return os::temp_dir() / "tavik-update"; }

std::optional<std::string> clean_installer_name(std::string_view filename)
{
    // 1. The last path part, after '/' or '\'.
    auto slash = filename.find_last_of("/\\");
    if (slash != std::string_view::npos)
        filename.remove_prefix(slash + 1);

    // 2. Only ASCII letters, digits, '-', '.' and '_' stay.
    std::string name;
    for (char c : filename) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_';
        if (keep)
            name += c;
    }

    // 3. No dot at either end.
    auto first = name.find_first_not_of('.');
    if (first == std::string::npos)
        return std::nullopt;
    name = name.substr(first, name.find_last_not_of('.') - first + 1);

    if (name.size() > max_name_length)
        return std::nullopt;
    return name;
}

namespace {

// The four tables of the group decoder: a digit in position k of a group of
// four, already shifted to where its bits land in the three output bytes
// (little-endian word). Every other byte has bit 24 or above set.
constexpr std::uint32_t not_digit = 0xFF000000u;

constexpr int digit_value(int c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

template<int Position>
constexpr std::array<std::uint32_t, 256> group_table()
{
    std::array<std::uint32_t, 256> t {};
    for (int c = 0; c < 256; ++c) {
        int v = digit_value(c);
        if (v < 0) {
            t[static_cast<std::size_t>(c)] = not_digit;
            continue;
        }
        auto u = static_cast<std::uint32_t>(v);
        // Output bytes: b0 = v0 << 2 | v1 >> 4, b1 = v1 << 4 | v2 >> 2, b2 = v2 << 6 | v3.
        if constexpr (Position == 0)
            t[static_cast<std::size_t>(c)] = u << 2;
        else if constexpr (Position == 1)
            t[static_cast<std::size_t>(c)] = u >> 4 | (u & 0x0F) << 12;
        else if constexpr (Position == 2)
            t[static_cast<std::size_t>(c)] = (u >> 2) << 8 | (u & 0x03) << 22;
        else
            t[static_cast<std::size_t>(c)] = u << 16;
    }
    return t;
}

constexpr auto table0 = group_table<0>();
constexpr auto table1 = group_table<1>();
constexpr auto table2 = group_table<2>();
constexpr auto table3 = group_table<3>();

// Three output bytes of four digits in the low 24 bits, or a value with
// bits 24-31 set when any of them is not a digit.
inline std::uint32_t decode_group(unsigned char const* p)
{
    return table0[p[0]] | table1[p[1]] | table2[p[2]] | table3[p[3]];
}

// Stores the low three bytes; writes a fourth byte that the next store
// overwrites (the caller leaves room for it).
inline void store_group(char* out, std::uint32_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = std::byteswap(word);
    std::memcpy(out, &word, 4);
}

} // namespace

std::size_t base64_decoded_capacity(std::size_t text_size) { return text_size / 4 * 3 + 4; }

std::expected<std::size_t, Base64Error> decode_base64_lenient_into(std::string_view text, char* out)
{
    char* o = out;
    auto const* p = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const n = text.size();
    std::size_t i = 0;
    std::uint32_t acc = 0; // kept to 16 bits
    unsigned bits = 0;     // pending bits in acc

    while (i < n) {
        // With no bits pending, four digits are exactly three bytes.
        if (bits == 0) {
            while (n - i >= 16) {
                std::uint32_t a = decode_group(p + i), b = decode_group(p + i + 4), c = decode_group(p + i + 8),
                              d = decode_group(p + i + 12);
                if ((a | b | c | d) & not_digit)
                    break;
                store_group(o, a);
                store_group(o + 3, b);
                store_group(o + 6, c);
                store_group(o + 9, d);
                o += 12;
                i += 16;
            }
            while (n - i >= 4) {
                std::uint32_t a = decode_group(p + i);
                if (a & not_digit)
                    break;
                store_group(o, a);
                o += 3;
                i += 4;
            }
            if (i >= n)
                break;
        }
        // Blanks, '=', a bad byte, a short tail or pending bits: one byte at a time.
        unsigned char c = p[i++];
        int v = digit_value(c);
        if (v < 0) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            if (c == '=')
                break;
            return std::unexpected(Base64Error::BadByte);
        }
        acc = ((acc << 6) + static_cast<std::uint32_t>(v)) & 0xFFFF;
        if (bits < 2) {
            bits += 6;
        } else {
            bits -= 2;
            *o++ = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::expected<std::string, Base64Error> decode_base64_lenient(std::string_view text)
{
    std::string out;
    bool failed = false;
    // The buffer is filled straight away, without zeroing it first.
    out.resize_and_overwrite(base64_decoded_capacity(text.size()), [&](char* begin, std::size_t) -> std::size_t {
        auto size = decode_base64_lenient_into(text, begin);
        failed = !size;
        return size.value_or(0);
    });
    if (failed)
        return std::unexpected(Base64Error::BadByte);
    return out;
}

int progress_percent(std::uint64_t received, std::uint64_t total)
{
    if (total == 0)
        return -1;
    // std::round rounds halves away from zero.
    double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

std::string update_progress_json(UpdateProgress progress)
{
    return "{\"received\":" + std::to_string(progress.received) + ",\"total\":" + std::to_string(progress.total)
        + ",\"percent\":" + std::to_string(progress.percent) + "}";
}

webview::Result emit_update_progress(webview::App& app, UpdateProgress progress)
{
    // Written by hand: the keys go out in this order.
    return app.emit_json("tavik://update-progress", update_progress_json(progress));
}

webview::Answer update_begin(DownloadSlot& slot, std::string const& filename, std::uint64_t total)
{
    // 1-4. The cleaned name.
    auto name = clean_installer_name(filename);
    if (!name)
        return Failure(std::string("bad installer name"));

    // 5. One of the installer kinds.
    if (!has_installer_kind(*name))
        return Failure(std::string("unsupported installer kind"));

    // 6. The download folder.
    auto folder = download_folder();
    if (auto made = files::make_download_folder(folder); !made)
        return Failure(made.error());

    // 7-8. A new empty file, replacing one of the same name, becomes the
    // download; an earlier download is forgotten, its file stays. Once an
    // installer has been started, its file may be the one replaced. The old
    // file is removed rather than emptied: one that an earlier run started
    // is read-only.
    auto path = folder / *name;
    {
        std::lock_guard lock(slot.mutex);
        if (slot.started)
            return Failure(std::string(already_started));
        if (auto created = files::create_download(path); !created)
            return Failure(created.error());
        slot.download = Download { path, total, 0 };
    }

    // 9. The full path.
    return path_text(path);
}

webview::Answer update_chunk(webview::App& app, DownloadSlot& slot, std::string_view data)
{
    // 1. Decode first: bad data changes nothing.
    auto bytes = decode_base64_lenient(data);
    if (!bytes)
        return Failure(std::string("bad base64"));

    UpdateProgress progress;
    {
        // 2. The download in progress.
        std::lock_guard lock(slot.mutex);
        if (!slot.download)
            return Failure(std::string("no download in progress"));
        if (slot.started)
            return Failure(std::string(already_started));
        auto& download = *slot.download;

        // 3-4. Appending to the file begin made; it is not created again. A
        // failed write leaves the count as it was.
        if (auto written = files::append_download(download.path, *bytes); !written)
            return Failure(written.error());

        // 5. The new count.
        download.received += bytes->size();
        progress.received = download.received;
        progress.total = download.total;
    }

    // 6-7. The event goes out after the lock is released; its failure is not the page's.
    progress.percent = progress_percent(progress.received, progress.total);
    (void)emit_update_progress(app, progress);

    // 8.
    return progress.received;
}

webview::Answer update_install(webview::App& app, DownloadSlot& slot)
{
    return update_install(app, slot, build_trust_anchors());
}

webview::Answer update_install(webview::App& app, DownloadSlot& slot, TrustAnchors const& anchors)
{
    // 1. A copy of the download; the slot keeps it.
    Download download;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.download)
            return Failure(std::string("no download in progress"));
        download = *slot.download;
    }

    // 2. The file on disk holds what was received.
    auto size = files::download_size(download.path);
    if (!size || *size == 0 || *size != download.received)
        return Failure(std::string("incomplete download"));

    // 3. What was received is what the page announced.
    if (download.total != 0 && download.total != download.received)
        return Failure(std::string("size mismatch"));

    // 4. Nothing runs before the signature is accepted; a refused file stays.
    // The check and the start use a private copy of the download.
    auto copy = files::copy_for_start(download.path, download.received);
    if (!copy)
        return Failure(copy.error());
    if (auto verified = verify_installer(copy->file, anchors); !verified) {
        files::discard(*copy);
        return Failure("installer signature refused: " + verified.error());
    }

    // 5-6. The installer, not waited for. It may read its file well after
    // this answer: the copy is read-only, and no begin or chunk of this
    // page runs any more.
    auto command = installer_command(copy->file);
    bool was_started = false;
    {
        std::lock_guard lock(slot.mutex);
        was_started = std::exchange(slot.started, true);
    }
    auto unseal = [&](std::string const& reason) {
        files::discard(*copy);
        std::lock_guard lock(slot.mutex);
        slot.started = was_started;
        return Failure("Failed to start installer: " + reason);
    };
    if (auto sealed = files::seal(copy->file, command.make_executable); !sealed)
        return unseal(sealed.error());
    auto started = os::spawn_detached(command.argv, { os::Stream::Inherit, os::Stream::Null, os::Stream::Null });
    if (!started)
        return unseal(started.error());

    // 7. The application leaves on its own, so the installer can replace it.
    try {
        std::thread([&app] { installer_exit_thread(app); }).detach();
    } catch (std::system_error const&) {
        // No thread to wait in: leave at once rather than not at all.
        app.exit(0);
    }
    return path_text(download.path);
}

void installer_exit_thread(webview::App& app)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    // The layer's exit request ends the loop and then the process with this code.
    app.exit(0);
}

} // namespace tavik::shell
