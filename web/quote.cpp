/*
 * Turns UTF-8 text into a quoted script literal in a single left-to-right pass. The loop in quote
 * decodes one step at a time, then picks a short escape, a braced hex escape or a plain copy of
 * the source bytes. Decoding reports how many bytes it consumed even on failure, and that length
 * alone moves the loop forward. No mutable state is shared between calls.
 */
#include "web/quote.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace tavik::web {

namespace {

struct Range {
    char32_t lo, hi;
};

// Must be sorted by lo with no overlaps, since the lookup is a binary search that tests a single
// candidate range. Both ends are inclusive.
constexpr Range escape_table[] = {
#include "web/escape_table.inc"
};

bool needs_escape(char32_t cp)
{
    // Finds the first range starting after cp, so only the one before it can contain cp; at begin
    // there is none.
    auto it = std::upper_bound(std::begin(escape_table), std::end(escape_table), cp,
        [](char32_t value, Range const& r) { return value < r.lo; });
    return it != std::begin(escape_table) && cp <= std::prev(it)->hi;
}

struct Decoded {
    std::optional<char32_t> cp; // none: an ill-formed subsequence
    std::size_t length;
};

// One step of a UTF-8 decoder that replaces maximal ill-formed subparts, as browsers
// decode: a failing byte is never swallowed by the subsequence before it.
Decoded decode_one(std::string_view s, std::size_t at)
{
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. The
    // caller must ensure at < s.size(), as the lead is read unchecked.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return { lead, 1 };

    std::size_t needed = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        cp = lead & 0x0Fu;
        // Rejects overlong forms: A0 is the first second byte that reaches 0x800.
        if (lead == 0xE0)
            lower = 0xA0;
        if (lead == 0xED) // surrogates
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        cp = lead & 0x07u;
        if (lead == 0xF0)
            lower = 0x90;
        // Caps the result at 0x10FFFF.
        if (lead == 0xF4)
            upper = 0x8F;
    } else {
        return { std::nullopt, 1 };
    }

    std::size_t i = at + 1;
    for (std::size_t k = 0; k < needed; ++k, ++i) {
        // The offending byte is not counted: E2 82 41 returns length 2, and 41 is then decoded as
        // "A".
        if (i >= s.size() || byte(i) < lower || byte(i) > upper)
            return { std::nullopt, i - at };
        cp = (cp << 6) | (byte(i) & 0x3Fu);
        // The narrowed bounds apply to the second byte only.
        lower = 0x80;
        upper = 0xBF;
    }
    return { cp, i - at };
}

void append_code_point_escape(std::string& out, char32_t cp)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::array<char, 8> buffer {};
    std::size_t n = 0;
    // Digits come out lowest first and are written back reversed; running once before the test
    // gives zero its "0".
    do {
        buffer[n++] = digits[cp & 0xFu];
        cp >>= 4;
    } while (cp != 0);
    out += "\\u{";
    while (n > 0)
        out += buffer[--n];
    out += '}';
}

} // namespace

std::string quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        auto [cp, length] = decode_one(text, at);
        if (!cp) {
            append_code_point_escape(out, U'\uFFFD');
            at += length;
            continue;
        }
        switch (*cp) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\0': {
            // "\01" would be a legacy octal escape (or an error in strict code).
            bool digit_follows = at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9';
            if (digit_follows)
                append_code_point_escape(out, 0);
            else
                out += "\\0";
            break;
        }
        default:
            if (needs_escape(*cp))
                append_code_point_escape(out, *cp);
            else
                out.append(text.substr(at, length));
        }
        // Length is at least 1, so the loop always ends.
        at += length;
    }
    out += '"';
    return out;
}

} // namespace tavik::web
