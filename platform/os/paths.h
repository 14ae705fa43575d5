#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::os {

// A path from UTF-8 text. On Windows a path is UTF-16, and a plain char string would be read
// in the ANSI code page; elsewhere the bytes are kept as they are.
[[nodiscard]] inline std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The path as UTF-8 text.
[[nodiscard]] inline std::string path_to_utf8(std::filesystem::path const& path)
{
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace tavik::os
