// Writes idna_data.cpp from ICU's data: the "uts46" normalizer gives each code
// point's IDNA mapping (already in NFC), the NFC/NFD normalizers give the
// decompositions and compositions, and the character properties the rest.
// Built on Linux only; the library itself never links ICU.
// usage: idna-data-gen [output file]   (standard output without one)

#include "platform/url/idna_data.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tavik::url::idna_data;

constexpr char32_t last_code_point = 0x10FFFF;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

std::u32string to_utf32(UChar const* s, int length)
{
    std::u32string out;
    for (int i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(s, i, length, c);
        out += static_cast<char32_t>(c);
    }
    return out;
}

UNormalizer2 const* normalizer(char const* name, UNormalization2Mode mode)
{
    UErrorCode status = U_ZERO_ERROR;
    auto const* n = unorm2_getInstance(nullptr, name, mode, &status);
    if (U_FAILURE(status)) {
        std::cerr << "idna-data-gen: no " << name << " normalizer: " << u_errorName(status) << '\n';
        std::exit(1);
    }
    return n;
}

std::u32string normalize(UNormalizer2 const* n, char32_t c)
{
    UChar in[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(in, length, static_cast<UChar32>(c));
    UChar out[64];
    UErrorCode status = U_ZERO_ERROR;
    int32_t const out_length = unorm2_normalize(n, in, length, out, 64, &status);
    if (U_FAILURE(status)) {
        std::cerr << "idna-data-gen: normalizing U+" << std::hex << static_cast<unsigned>(c) << " failed\n";
        std::exit(1);
    }
    return to_utf32(out, out_length);
}

// What UTS #46 processing does with one code point.
struct Mapping {
    MappingKind kind;
    std::u32string to;
};

Mapping mapping_of(UNormalizer2 const* uts46, char32_t c)
{
    // ICU's table maps disallowed code points to U+FFFD, which is disallowed too.
    if (is_surrogate(c) || c == 0xFFFD)
        return { MappingKind::Disallowed, {} };
    auto to = normalize(uts46, c);
    if (to.empty())
        return { MappingKind::Ignored, {} };
    if (to == U"\uFFFD")
        return { MappingKind::Disallowed, {} };
    if (to == std::u32string(1, c))
        return { MappingKind::Valid, {} };
    return { MappingKind::String, std::move(to) };
}

struct Ranges {
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> values;
};

std::uint32_t pack(MappingKind kind, std::uint32_t payload)
{
    return static_cast<std::uint32_t>(kind) << mapping_kind_shift | payload;
}

void build_mapping(UNormalizer2 const* uts46, Ranges& ranges, std::vector<char32_t>& pool)
{
    std::map<std::u32string, std::uint32_t> offsets;
    auto string_payload = [&](std::u32string const& to) {
        auto [it, added] = offsets.try_emplace(to, static_cast<std::uint32_t>(pool.size()));
        if (added)
            pool.insert(pool.end(), to.begin(), to.end());
        return it->second << string_length_bits | static_cast<std::uint32_t>(to.size());
    };

    std::optional<Mapping> next = mapping_of(uts46, 0);
    // The open range: its kind, and its offset or mapping where it has one.
    MappingKind current_kind {};
    std::int64_t current_delta = 0;
    std::u32string current_to;
    for (char32_t c = 0; c <= last_code_point; ++c) {
        Mapping const m = *next;
        next = c < last_code_point ? std::optional(mapping_of(uts46, c + 1)) : std::nullopt;
        bool const single = m.kind == MappingKind::String && m.to.size() == 1;
        std::int64_t const delta = single ? static_cast<std::int64_t>(m.to[0]) - static_cast<std::int64_t>(c) : 0;

        bool extends = false;
        if (!ranges.starts.empty()) {
            if (m.kind != MappingKind::String)
                extends = current_kind == m.kind;
            else if (current_kind == MappingKind::Delta)
                extends = single && current_delta == delta;
            else if (current_kind == MappingKind::String)
                extends = current_to == m.to;
        }
        if (extends)
            continue;

        ranges.starts.push_back(static_cast<std::uint32_t>(c));
        if (m.kind != MappingKind::String) {
            current_kind = m.kind;
            ranges.values.push_back(pack(m.kind, 0));
        } else if (single && !(next && next->kind == MappingKind::String && next->to == m.to)) {
            // One code point to one code point: runs with the same offset share a range.
            current_kind = MappingKind::Delta;
            current_delta = delta;
            ranges.values.push_back(pack(MappingKind::Delta, static_cast<std::uint32_t>(delta + delta_bias)));
        } else {
            current_kind = MappingKind::String;
            current_to = m.to;
            ranges.values.push_back(pack(MappingKind::String, string_payload(m.to)));
        }
    }
}

std::uint8_t bidi_class(char32_t c)
{
    switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_LEFT_TO_RIGHT: return static_cast<std::uint8_t>(BidiClass::L);
    case U_RIGHT_TO_LEFT: return static_cast<std::uint8_t>(BidiClass::R);
    case U_RIGHT_TO_LEFT_ARABIC: return static_cast<std::uint8_t>(BidiClass::AL);
    case U_EUROPEAN_NUMBER: return static_cast<std::uint8_t>(BidiClass::EN);
    case U_EUROPEAN_NUMBER_SEPARATOR: return static_cast<std::uint8_t>(BidiClass::ES);
    case U_EUROPEAN_NUMBER_TERMINATOR: return static_cast<std::uint8_t>(BidiClass::ET);
    case U_ARABIC_NUMBER: return static_cast<std::uint8_t>(BidiClass::AN);
    case U_COMMON_NUMBER_SEPARATOR: return static_cast<std::uint8_t>(BidiClass::CS);
    case U_DIR_NON_SPACING_MARK: return static_cast<std::uint8_t>(BidiClass::NSM);
    case U_BOUNDARY_NEUTRAL: return static_cast<std::uint8_t>(BidiClass::BN);
    case U_OTHER_NEUTRAL: return static_cast<std::uint8_t>(BidiClass::ON);
    default: return static_cast<std::uint8_t>(BidiClass::Other);
    }
}

std::uint8_t joining_type(char32_t c)
{
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE)) {
    case U_JT_JOIN_CAUSING: return static_cast<std::uint8_t>(JoiningType::C);
    case U_JT_DUAL_JOINING: return static_cast<std::uint8_t>(JoiningType::D);
    case U_JT_LEFT_JOINING: return static_cast<std::uint8_t>(JoiningType::L);
    case U_JT_RIGHT_JOINING: return static_cast<std::uint8_t>(JoiningType::R);
    case U_JT_TRANSPARENT: return static_cast<std::uint8_t>(JoiningType::T);
    default: return static_cast<std::uint8_t>(JoiningType::U);
    }
}

NfcQuickCheck nfc_quick_check(char32_t c)
{
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK)) {
    case UNORM_NO: return NfcQuickCheck::No;
    case UNORM_MAYBE: return NfcQuickCheck::Maybe;
    default: return NfcQuickCheck::Yes;
    }
}

std::uint32_t properties_of(char32_t c)
{
    auto const cp = static_cast<UChar32>(c);
    std::uint32_t value = u_getCombiningClass(cp);
    value |= std::uint32_t { bidi_class(c) } << bidi_shift;
    value |= std::uint32_t { joining_type(c) } << joining_shift;
    if ((U_GET_GC_MASK(cp) & U_GC_M_MASK) != 0)
        value |= mark_bit;
    value |= static_cast<std::uint32_t>(nfc_quick_check(c)) << nfc_quick_check_shift;
    return value;
}

void build_properties(std::vector<std::uint32_t>& starts, std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& ascii)
{
    for (char32_t c = 0; c <= last_code_point; ++c) {
        auto const value = properties_of(c);
        if (c < 0x80)
            ascii.push_back(value);
        if (values.empty() || values.back() != value) {
            starts.push_back(static_cast<std::uint32_t>(c));
            values.push_back(value);
        }
    }
}

void build_decompositions(UNormalizer2 const* nfd, std::vector<char32_t>& keys, std::vector<std::uint32_t>& values,
    std::vector<char32_t>& pool)
{
    for (char32_t c = 0; c <= last_code_point; ++c) {
        if (is_surrogate(c) || is_hangul_syllable(c))
            continue;
        auto const d = normalize(nfd, c);
        if (d == std::u32string(1, c))
            continue;
        keys.push_back(c);
        values.push_back(static_cast<std::uint32_t>(pool.size()) << string_length_bits | static_cast<std::uint32_t>(d.size()));
        pool.insert(pool.end(), d.begin(), d.end());
    }
}

void build_compositions(UNormalizer2 const* nfc, std::vector<std::uint64_t>& keys, std::vector<char32_t>& values)
{
    std::map<std::uint64_t, char32_t> pairs;
    for (char32_t c = 0; c <= last_code_point; ++c) {
        if (is_surrogate(c) || is_hangul_syllable(c))
            continue;
        UChar raw[8];
        UErrorCode status = U_ZERO_ERROR;
        int32_t const length = unorm2_getRawDecomposition(nfc, static_cast<UChar32>(c), raw, 8, &status);
        if (U_FAILURE(status) || length <= 0)
            continue;
        auto const parts = to_utf32(raw, length);
        if (parts.size() != 2)
            continue;
        if (unorm2_composePair(nfc, static_cast<UChar32>(parts[0]), static_cast<UChar32>(parts[1])) != static_cast<UChar32>(c))
            continue;
        pairs.emplace(std::uint64_t { parts[0] } << 21 | parts[1], c);
    }
    for (auto const& [key, composite] : pairs) {
        keys.push_back(key);
        values.push_back(composite);
    }
}

// Entry p: the index of the range that holds code point p << page_shift.
std::vector<std::uint16_t> page_index(std::vector<std::uint32_t> const& starts)
{
    if (starts.size() > 0xFFFF) {
        std::cerr << "idna-data-gen: too many ranges for a 16-bit page index\n";
        std::exit(1);
    }
    std::vector<std::uint16_t> pages;
    std::size_t range = 0;
    for (std::size_t page = 0; page < page_count; ++page) {
        auto const first = static_cast<std::uint32_t>(page << page_shift);
        while (range + 1 < starts.size() && starts[range + 1] <= first)
            ++range;
        pages.push_back(static_cast<std::uint16_t>(range));
    }
    return pages;
}

template <typename T>
void write_array(std::ostream& out, char const* type, char const* name, std::vector<T> const& data, int digits)
{
    out << "constexpr " << type << ' ' << name << "_data[] = {";
    for (std::size_t i = 0; i < data.size(); ++i) {
        out << (i % 8 == 0 ? "\n    " : " ");
        char number[32];
        std::snprintf(number, sizeof number, "0x%0*llX,", digits, static_cast<unsigned long long>(data[i]));
        out << number;
    }
    out << "\n};\n\n";
}

std::string generate()
{
    UVersionInfo icu, unicode;
    u_getVersion(icu);
    u_getUnicodeVersion(unicode);
    char icu_text[U_MAX_VERSION_STRING_LENGTH], unicode_text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(icu, icu_text);
    u_versionToString(unicode, unicode_text);

    Ranges mapping;
    std::vector<char32_t> mapping_pool;
    build_mapping(normalizer("uts46", UNORM2_COMPOSE), mapping, mapping_pool);
    std::vector<std::uint32_t> property_starts;
    std::vector<std::uint32_t> property_values, ascii_properties;
    build_properties(property_starts, property_values, ascii_properties);
    std::vector<char32_t> decomposition_keys, decomposition_pool;
    std::vector<std::uint32_t> decomposition_values;
    build_decompositions(normalizer("nfc", UNORM2_DECOMPOSE), decomposition_keys, decomposition_values, decomposition_pool);
    std::vector<std::uint64_t> composition_keys;
    std::vector<char32_t> composition_values;
    build_compositions(normalizer("nfc", UNORM2_COMPOSE), composition_keys, composition_values);

    std::ostringstream out;
    out << "// Generated by idna-data-gen from ICU " << icu_text << " (Unicode " << unicode_text << "); do not edit.\n"
        << "// Regenerate with `cmake --build build --target idna-data`.\n\n"
        << "#include \"platform/url/idna_data.h\"\n\n"
        << "namespace tavik::url::idna_data {\n\nnamespace {\n\n";
    write_array(out, "std::uint32_t", "mapping_starts", mapping.starts, 6);
    write_array(out, "std::uint32_t", "mapping_values", mapping.values, 8);
    write_array(out, "char32_t", "mapping_pool", mapping_pool, 5);
    write_array(out, "std::uint16_t", "mapping_pages", page_index(mapping.starts), 4);
    write_array(out, "std::uint32_t", "property_starts", property_starts, 6);
    write_array(out, "std::uint32_t", "property_values", property_values, 5);
    write_array(out, "std::uint16_t", "property_pages", page_index(property_starts), 4);
    write_array(out, "std::uint32_t", "ascii_properties", ascii_properties, 5);
    write_array(out, "char32_t", "decomposition_keys", decomposition_keys, 5);
    write_array(out, "std::uint32_t", "decomposition_values", decomposition_values, 6);
    write_array(out, "char32_t", "decomposition_pool", decomposition_pool, 5);
    write_array(out, "std::uint64_t", "composition_keys", composition_keys, 11);
    write_array(out, "char32_t", "composition_values", composition_values, 5);
    out << "} // namespace\n\n";
    for (char const* name : { "mapping_starts", "mapping_values", "mapping_pool", "mapping_pages", "property_starts", "property_values",
             "property_pages", "ascii_properties",
             "decomposition_keys", "decomposition_values", "decomposition_pool", "composition_keys", "composition_values" })
        out << "decltype(" << name << ") " << name << " { " << name << "_data };\n";
    out << "\n} // namespace tavik::url::idna_data\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    std::string const text = generate();
    if (argc < 2) {
        std::cout << text;
        return std::cout ? 0 : 1;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::cerr << "idna-data-gen: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
