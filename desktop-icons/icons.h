// The application's icons as the program sees them: the default window icon, built in,
// and the bundle icon files of the build tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavik::icons {

inline constexpr std::size_t window_icon_width = 16;
inline constexpr std::size_t window_icon_height = 16;
inline constexpr std::size_t window_icon_bytes = window_icon_width * window_icon_height * 4;

// The first image of icon.ico, 16 × 16, as red, green, blue, alpha bytes with the rows from
// top to bottom (alpha not premultiplied). Converted at build time. Any thread.
std::span<std::uint8_t const, window_icon_bytes> window_icon_rgba();

// Absolute paths of the bundle icons in the build tree, in this order: 32x32.png,
// 128x128.png, 128x128@2x.png, icon.png, icon.ico. Any thread.
std::span<std::string_view const> bundle_icons();

} // namespace tavik::icons
