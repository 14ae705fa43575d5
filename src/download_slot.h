#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tavik::shell {

// The download in progress.
struct Download {
    std::filesystem::path path;
    std::uint64_t total { 0 }; // 0: the page gave no size
    std::uint64_t received { 0 };
};

// The updater's application state: at most one download.
struct DownloadSlot {
    std::mutex mutex;
    std::optional<Download> download;
    // An installer was started from the download: its file is final, and
    // no begin or chunk may touch it again.
    bool started { false };
};

} // namespace tavik::shell
