#include "shared-signin/text.h"

#include <cstdint>
#include <optional>

namespace tavik::signin::detail {
namespace {

// Decodes one code point at the start of `text`; its length goes to `length`.
std::optional<char32_t> decode_one(std::string_view text, std::size_t& length)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(0);
    std::size_t n = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    if (text.size() < n)
        return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return std::nullopt;
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF
        || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    length = n;
    return cp;
}

bool is_white_space(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F
        || cp == 0x205F || cp == 0x3000;
}

// Length of the white-space code point that ends `text`, or 0.
std::size_t trailing_space_length(std::string_view text)
{
    for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
        std::size_t length = 0;
        auto cp = decode_one(text.substr(text.size() - n), length);
        if (cp && length == n)
            return is_white_space(*cp) ? n : 0;
    }
    return 0;
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        std::size_t length = 0;
        if (!decode_one(text, length))
            return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string_view trim_unicode_space(std::string_view text)
{
    while (!text.empty()) {
        std::size_t length = 0;
        auto cp = decode_one(text, length);
        if (!cp || !is_white_space(*cp))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t length = trailing_space_length(text);
        if (length == 0)
            break;
        text.remove_suffix(length);
    }
    return text;
}

} // namespace tavik::signin::detail
