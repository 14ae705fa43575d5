// The default window icon, built in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavik::icons {

inline constexpr std::size_t window_icon_width = 16;
inline constexpr std::size_t window_icon_height = 16;
inline constexpr std::size_t window_icon_bytes = window_icon_width * window_icon_height * 4;

// The first image of icon.ico, 16 × 16, as red, green, blue, alpha bytes with the rows from
// top to bottom (alpha not premultiplied). Converted at build time. Any thread.
std::span<std::uint8_t const, window_icon_bytes> window_icon_rgba();

} // namespace tavik::icons
