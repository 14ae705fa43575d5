#pragma once

#include <string>
#include <string_view>

namespace tavik::url {

// ASCII lowercase, as the URL Standard and the Infra Standard define it:
// only A to Z change.
[[nodiscard]] constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

} // namespace tavik::url
