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
};

} // namespace tavik::shell
