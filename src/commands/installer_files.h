#pragma once

// The updater's files, one form per system: the download folder, the file being received, the
// checked copy that is started. Error texts are the system's messages.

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

// The checked installer's own copy: a folder "tavik-update/.started-XXXXXX" that no begin can
// name (a cleaned name has no dot at either end), so neither this page nor the page of another
// instance sharing the download folder can replace the bytes between the check and the
// installer's read.
struct StartedCopy {
    std::filesystem::path folder;
    std::filesystem::path file;
};

// Copies the download, which must be a regular file of `size` bytes ("incomplete download"
// otherwise), into a new private folder beside it.
[[nodiscard]] std::expected<StartedCopy, std::string> copy_for_start(std::filesystem::path const& path,
    std::uint64_t size);

// Removes a copy that is not started.
void discard(StartedCopy const& copy);

// Makes the checked copy read-only (and executable for this user when `executable`).
[[nodiscard]] std::expected<void, std::string> seal(std::filesystem::path const& path, bool executable);

} // namespace tavik::shell::files
