#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavik::config::detail {

// One file of the frontend folder, Brotli-compressed at build time.
struct EmbeddedAsset {
    std::string_view key;
    std::uint8_t const* data;
    std::size_t size;
};

// Defined in the source file generated from the frontend folder.
std::span<EmbeddedAsset const> embedded_asset_list();

} // namespace tavik::config::detail
