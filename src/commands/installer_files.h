#pragma once

// The updater's files, one form per system: the download folder, the file being received, its
// seal once checked. Error texts are the system's messages.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::shell::files {

// Makes `folder` with its missing parents (private, where the system has modes). An existing
// folder that is a link, not this user's or writable by others is refused: the signature is
// checked before the installer is started by its path, so nobody else may swap the file in
// between.
[[nodiscard]] std::expected<void, std::string> make_download_folder(std::filesystem::path const& folder);

// A new empty file at `path`, shared for reading, writing and deletion, in place of an earlier
// one, which is removed rather than emptied (one that an earlier run started is read-only).
[[nodiscard]] std::expected<void, std::string> create_download(std::filesystem::path const& path);

// Appends `bytes` to the existing file; it is not created. A failed close counts as a failed
// write: it may mean lost data.
[[nodiscard]] std::expected<void, std::string> append_download(std::filesystem::path const& path,
    std::string_view bytes);

// The file's size on disk; none when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> download_size(std::filesystem::path const& path);

// What sealing changed, to put back when the installer cannot be started.
struct Seal {
    std::uint32_t previous { 0 };
};

// Makes the checked file read-only for good (and executable for this user when `executable`).
[[nodiscard]] std::expected<Seal, std::string> seal_download(std::filesystem::path const& path, bool executable);
void unseal_download(std::filesystem::path const& path, Seal seal);

} // namespace tavik::shell::files
