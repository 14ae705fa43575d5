// quote() on arbitrary bytes: the result is one double-quoted literal (no unescaped '"'
// inside), valid UTF-8, and free of raw control characters (C0, DEL, C1) and of raw
// U+2028 and U+2029.
#include "web/quote.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Code points of `text` when it is valid UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF); calls `each` per code point and aborts on the first ill-formed byte.
template <typename Each>
void walk_utf8(std::string_view text, Each each)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            std::abort();
        char32_t cp = n == 1 ? b0 : n == 2 ? b0 & 0x1Fu : n == 3 ? b0 & 0x0Fu : b0 & 0x07u;
        for (std::size_t k = 1; k < n; ++k) {
            auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                std::abort();
            cp = cp << 6 | (b & 0x3Fu);
        }
        char32_t const least[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            std::abort();
        each(cp, i);
        i += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto out = tavik::web::quote(text);
    if (out.size() < 2 || out.front() != '"' || out.back() != '"')
        std::abort();
    bool escaped = false;
    std::size_t const last = out.size() - 1;
    walk_utf8(out, [&](char32_t cp, std::size_t at) {
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
            std::abort();
        if (at == 0 || at == last)
            return;
        if (escaped) {
            escaped = false;
            return;
        }
        if (cp == '\\')
            escaped = true;
        else if (cp == '"')
            std::abort();
    });
    // The closing quote is not itself escaped.
    if (escaped)
        std::abort();
    return 0;
}
