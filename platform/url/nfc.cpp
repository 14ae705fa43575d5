#include "platform/url/nfc.h"

#include <algorithm>

#include "platform/url/idna_data.h"

namespace tavik::url {

namespace {

namespace data = idna_data;

// Hangul syllables decompose and compose by arithmetic.
constexpr char32_t hangul_s_base = 0xAC00, hangul_l_base = 0x1100, hangul_v_base = 0x1161, hangul_t_base = 0x11A7;
constexpr char32_t hangul_l_count = 19, hangul_v_count = 21, hangul_t_count = 28;
constexpr char32_t hangul_n_count = hangul_v_count * hangul_t_count;
constexpr char32_t hangul_s_count = hangul_l_count * hangul_n_count;

unsigned combining_class(char32_t c) { return c < 0x300 ? 0 : data::combining_class(data::properties(c)); }

void append_decomposition(std::u32string& out, char32_t c)
{
    if (c < 0xC0) {
        out += c;
        return;
    }
    if (c >= hangul_s_base && c < hangul_s_base + hangul_s_count) {
        auto const index = c - hangul_s_base;
        out += hangul_l_base + index / hangul_n_count;
        out += hangul_v_base + (index % hangul_n_count) / hangul_t_count;
        if (index % hangul_t_count != 0)
            out += hangul_t_base + index % hangul_t_count;
        return;
    }
    auto const keys = data::decomposition_keys;
    auto const it = std::ranges::lower_bound(keys, c);
    if (it == keys.end() || *it != c) {
        out += c;
        return;
    }
    auto const value = data::decomposition_values[static_cast<std::size_t>(it - keys.begin())];
    auto const length = value & ((1u << data::string_length_bits) - 1);
    out.append(&data::decomposition_pool[value >> data::string_length_bits], length);
}

// The primary composite of a pair, or 0.
char32_t compose(char32_t first, char32_t second)
{
    if (first >= hangul_l_base && first < hangul_l_base + hangul_l_count && second >= hangul_v_base
        && second < hangul_v_base + hangul_v_count)
        return hangul_s_base + ((first - hangul_l_base) * hangul_v_count + (second - hangul_v_base)) * hangul_t_count;
    if (first >= hangul_s_base && first < hangul_s_base + hangul_s_count && (first - hangul_s_base) % hangul_t_count == 0
        && second > hangul_t_base && second < hangul_t_base + hangul_t_count)
        return first + (second - hangul_t_base);
    auto const key = std::uint64_t { first } << 21 | second;
    auto const keys = data::composition_keys;
    auto const it = std::ranges::lower_bound(keys, key);
    if (it == keys.end() || *it != key)
        return 0;
    return data::composition_values[static_cast<std::size_t>(it - keys.begin())];
}

// NFC_Quick_Check with canonical order: true where `text` is certainly in NFC.
bool is_nfc_at_a_glance(std::u32string_view text)
{
    unsigned last_class = 0;
    for (char32_t c : text) {
        auto const properties = data::properties(c);
        auto const c_class = data::combining_class(properties);
        if ((c_class != 0 && last_class > c_class) || data::nfc_quick_check(properties) != data::NfcQuickCheck::Yes)
            return false;
        last_class = c_class;
    }
    return true;
}

} // namespace

std::u32string to_nfc(std::u32string text)
{
    if (is_nfc_at_a_glance(text))
        return text;

    // 1. Full canonical decomposition.
    std::u32string decomposed;
    decomposed.reserve(text.size());
    for (char32_t c : text)
        append_decomposition(decomposed, c);

    // 2. Canonical ordering: each run of non-starters sorted by class, stably.
    for (std::size_t i = 0; i < decomposed.size();) {
        if (combining_class(decomposed[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < decomposed.size() && combining_class(decomposed[end]) != 0)
            ++end;
        std::stable_sort(decomposed.begin() + static_cast<std::ptrdiff_t>(i), decomposed.begin() + static_cast<std::ptrdiff_t>(end),
            [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
        i = end;
    }

    // 3. Canonical composition: a character joins the last starter unless a
    // character in between is a starter or has a class at least its own.
    std::u32string out;
    out.reserve(decomposed.size());
    constexpr std::size_t no_starter = std::u32string::npos;
    std::size_t starter = no_starter;
    unsigned last_class = 0;
    for (char32_t c : decomposed) {
        unsigned const c_class = combining_class(c);
        if (starter != no_starter && (last_class < c_class || last_class == 0)) {
            if (char32_t const composite = compose(out[starter], c)) {
                out[starter] = composite;
                continue;
            }
        }
        if (c_class == 0)
            starter = out.size();
        last_class = c_class;
        out += c;
    }
    return out;
}

bool is_nfc(std::u32string_view text)
{
    return is_nfc_at_a_glance(text) || to_nfc(std::u32string(text)) == text;
}

} // namespace tavik::url
