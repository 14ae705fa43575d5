#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::config {

// The application's own frontend, embedded in the executable. Each asset is
// kept Brotli-compressed and decompressed when it is fetched.
struct AssetTable {
    // Key: "/" plus the path relative to the frontend folder.
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> assets;
    // Content-security-policy hashes for every page and per page; no policy
    // is configured, so both stay empty.
    std::vector<std::string> global_csp_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> page_csp_hashes;

    // The decompressed bytes of the asset, or nullopt for a key that is not
    // in the table (or, should it ever happen, data that does not decode).
    // Any thread.
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
};

// The table of the files compressed into the executable at build time.
[[nodiscard]] AssetTable embedded_assets();

} // namespace tavik::config
