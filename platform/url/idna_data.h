#pragma once

// The Unicode data behind UTS #46 processing: the IDNA mapping table, the
// canonical decompositions and compositions of NFC, and the per-code-point
// properties that the validity criteria look at. idna_data.cpp is generated
// (see idna_data_gen.cpp); these are its declarations and the meaning of its
// numbers.

#include <algorithm>
#include <cstdint>
#include <span>

namespace tavik::url::idna_data {

// The mapping table is a list of ranges: range i covers the code points from
// `mapping_starts[i]` up to the next start. Its value holds the kind in the top
// three bits and a payload in the rest.
enum class MappingKind : std::uint32_t {
    Valid = 0, // deviation code points too: processing is never transitional
    Ignored = 1,
    Disallowed = 2,
    Delta = 3,  // one code point: this one plus (payload - delta_bias)
    String = 4, // payload: offset into mapping_pool << 5 | length
};
inline constexpr unsigned mapping_kind_shift = 29;
inline constexpr std::uint32_t mapping_payload_mask = (std::uint32_t { 1 } << mapping_kind_shift) - 1;
inline constexpr std::uint32_t delta_bias = 0x200000;
inline constexpr unsigned string_length_bits = 5;

extern std::span<std::uint32_t const> const mapping_starts;
extern std::span<std::uint32_t const> const mapping_values;
extern std::span<char32_t const> const mapping_pool;

// Both range tables come with a page index: entry p is the range that holds
// code point p << page_shift, so a lookup searches that page's ranges only.
inline constexpr unsigned page_shift = 8;
inline constexpr std::size_t page_count = (0x10FFFF >> page_shift) + 1;
extern std::span<std::uint16_t const> const mapping_pages;

// The properties table has the same range layout; a value packs the
// canonical combining class (bits 0-7), the bidi class (8-11), the joining
// type (12-14), General_Category=Mark (bit 15) and NFC_Quick_Check (16-17).
// ascii_properties repeats the first 128 values, one per code point.
enum class BidiClass : std::uint8_t { L, R, AL, EN, ES, ET, AN, CS, NSM, BN, ON, Other };
enum class JoiningType : std::uint8_t { U, C, D, L, R, T };
inline constexpr unsigned bidi_shift = 8;
inline constexpr unsigned joining_shift = 12;
inline constexpr std::uint32_t mark_bit = 1u << 15;
enum class NfcQuickCheck : std::uint8_t { Yes, Maybe, No };
inline constexpr unsigned nfc_quick_check_shift = 16;

extern std::span<std::uint32_t const> const property_starts;
extern std::span<std::uint32_t const> const property_values;
extern std::span<std::uint16_t const> const property_pages;
extern std::span<std::uint32_t const> const ascii_properties;

// Full canonical decompositions, Hangul syllables left out (they are
// algorithmic): sorted code points, each with offset << 5 | length into
// decomposition_pool.
extern std::span<char32_t const> const decomposition_keys;
extern std::span<std::uint32_t const> const decomposition_values;
extern std::span<char32_t const> const decomposition_pool;

// Primary composites, Hangul left out: sorted keys first << 21 | second, and
// the composite of each.
extern std::span<std::uint64_t const> const composition_keys;
extern std::span<char32_t const> const composition_values;

// The value of the range that holds `c`.
template <typename Value>
[[nodiscard]] Value range_value(std::span<std::uint32_t const> starts, std::span<std::uint16_t const> pages,
    std::span<Value const> values, char32_t c)
{
    auto const page = c >> page_shift;
    auto const first = starts.begin() + pages[page];
    // The range that holds the next page's first code point may begin in this page.
    auto const last = page + 1 < page_count ? starts.begin() + pages[page + 1] + 1 : starts.end();
    auto const after = std::upper_bound(first, last, static_cast<std::uint32_t>(c));
    return values[static_cast<std::size_t>(after - starts.begin() - 1)];
}

[[nodiscard]] inline std::uint32_t mapping(char32_t c) { return range_value(mapping_starts, mapping_pages, mapping_values, c); }

[[nodiscard]] inline std::uint32_t properties(char32_t c)
{
    return c < 0x80 ? ascii_properties[c] : range_value(property_starts, property_pages, property_values, c);
}
[[nodiscard]] inline unsigned combining_class(std::uint32_t properties) { return properties & 0xFFu; }
[[nodiscard]] inline BidiClass bidi_class(std::uint32_t properties) { return static_cast<BidiClass>((properties >> bidi_shift) & 0xFu); }
[[nodiscard]] inline JoiningType joining_type(std::uint32_t properties) { return static_cast<JoiningType>((properties >> joining_shift) & 0x7u); }
[[nodiscard]] inline bool is_mark(std::uint32_t properties) { return (properties & mark_bit) != 0; }
[[nodiscard]] inline NfcQuickCheck nfc_quick_check(std::uint32_t properties)
{
    return static_cast<NfcQuickCheck>((properties >> nfc_quick_check_shift) & 0x3u);
}

} // namespace tavik::url::idna_data
