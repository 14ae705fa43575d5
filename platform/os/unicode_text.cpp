#include "platform/os/unicode_text.h"

#include <optional>

namespace tavik::os {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The well-formed sequence at `at`, with its length; nothing otherwise.
std::optional<char32_t> decode(std::string_view text, std::size_t at, std::size_t& length)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (n == 0 || lead > 0xF4 || text.size() - at < n)
        return std::nullopt;
    char32_t value = lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && value < 0x800) || (n == 4 && value < 0x10000) || value > 0x10FFFF
        || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    length = n;
    return value;
}

} // namespace

char32_t next_scalar(std::string_view text, std::size_t& at)
{
    std::size_t length = 1;
    auto value = decode(text, at, length);
    at += value ? length : 1;
    return value.value_or(replacement);
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        if (!decode(text, at, length))
            return false;
        at += length;
    }
    return true;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

} // namespace tavik::os
