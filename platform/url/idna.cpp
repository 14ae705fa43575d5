#include "platform/url/idna.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/url/idna_data.h"
#include "platform/url/nfc.h"
#include "platform/url/punycode.h"

namespace tavik::url {

namespace {

namespace data = idna_data;
using data::BidiClass;
using data::JoiningType;

constexpr char32_t zwnj = 0x200C;
constexpr char32_t zwj = 0x200D;
constexpr unsigned virama = 9;

bool is_ascii(std::u32string_view text)
{
    return std::ranges::all_of(text, [](char32_t c) { return c < 0x80; });
}

bool starts_with_ace_prefix(std::u32string_view label) { return label.starts_with(U"xn--"); }

// The next scalar value of well-formed UTF-8, or nullopt.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i)
{
    auto const byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned const lead = byte(i);
    std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4))
        return std::nullopt;
    if (i + length > text.size())
        return std::nullopt;
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return std::nullopt;
        c = c << 6 | (byte(i + k) & 0x3Fu);
    }
    i += length;
    constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    return c;
}

// Step 1, Map: each code point through the IDNA mapping table. A disallowed
// code point is an error, so mapping stops there.
std::optional<std::u32string> map(std::string_view domain)
{
    std::u32string out;
    out.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
        auto const c = next_code_point(domain, i);
        if (!c)
            return std::nullopt;
        // ASCII is valid but for the capitals, which map to small letters.
        if (*c < 0x80) {
            out += *c >= 'A' && *c <= 'Z' ? *c + 0x20 : *c;
            continue;
        }
        auto const value = data::mapping(*c);
        auto const payload = value & data::mapping_payload_mask;
        switch (static_cast<data::MappingKind>(value >> data::mapping_kind_shift)) {
        case data::MappingKind::Valid:
            out += *c;
            break;
        case data::MappingKind::Ignored:
            break;
        case data::MappingKind::Disallowed:
            return std::nullopt;
        case data::MappingKind::Delta:
            out += static_cast<char32_t>(*c + payload - data::delta_bias);
            break;
        case data::MappingKind::String:
            out.append(&data::mapping_pool[payload >> data::string_length_bits],
                payload & ((1u << data::string_length_bits) - 1));
            break;
        }
    }
    return out;
}

bool is_valid_code_point(char32_t c)
{
    if (c < 0x80)
        return c < 'A' || c > 'Z';
    auto const value = data::mapping(c);
    return static_cast<data::MappingKind>(value >> data::mapping_kind_shift) == data::MappingKind::Valid;
}

JoiningType joining_type(char32_t c) { return data::joining_type(data::properties(c)); }

// RFC 5892, Appendix A.1 and A.2: a joiner after a virama, or a ZWNJ between
// a left- or dual-joining and a right- or dual-joining letter, transparent
// ones aside.
bool satisfies_context_j(std::u32string_view label, std::size_t i)
{
    if (i > 0 && data::combining_class(data::properties(label[i - 1])) == virama)
        return true;
    if (label[i] == zwj)
        return false;
    std::size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::T)
        --before;
    if (before == 0)
        return false;
    auto const left = joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D)
        return false;
    std::size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::T)
        ++after;
    if (after == label.size())
        return false;
    auto const right = joining_type(label[after]);
    return right == JoiningType::R || right == JoiningType::D;
}

enum class Source { Mapped, Punycode };

// The validity criteria, all but the bidi rule, which needs the whole domain.
// Mapped labels are in NFC and free of ACE prefixes by construction; no label
// holds a full stop (the break took them out, and Punycode adds only non-ASCII
// code points); the hyphen and STD3 criteria are off.
bool is_valid_label(std::u32string_view label, Source source)
{
    if (label.empty())
        return true;
    if (source == Source::Punycode) {
        // 1. NFC.
        if (!is_nfc(label))
            return false;
        // 4. A decoded label may not look like an A-label itself.
        if (starts_with_ace_prefix(label))
            return false;
    }
    // 6. No leading combining mark.
    if (data::is_mark(data::properties(label[0])))
        return false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // 7. Only valid code points (deviations are valid here).
        if (!is_valid_code_point(label[i]))
            return false;
        // 9. CheckJoiners.
        if ((label[i] == zwnj || label[i] == zwj) && !satisfies_context_j(label, i))
            return false;
    }
    return true;
}

BidiClass bidi_class(char32_t c) { return data::bidi_class(data::properties(c)); }

struct BidiCheck {
    bool is_rtl_label = false; // holds an R, AL or AN character
    bool satisfies_rule = true;
};

// RFC 5893, section 2: the six conditions for a label of a bidi domain name.
// An empty label meets them.
BidiCheck check_bidi(std::u32string_view label)
{
    BidiCheck check;
    if (label.empty())
        return check;
    // 1. The first character decides the direction.
    auto const first = bidi_class(label[0]);
    bool const rtl = first == BidiClass::R || first == BidiClass::AL;
    check.satisfies_rule = rtl || first == BidiClass::L;
    bool has_en = false;
    bool has_an = false;
    std::optional<BidiClass> last; // the last class that is not NSM
    for (char32_t c : label) {
        auto const b = bidi_class(c);
        switch (b) {
        case BidiClass::R: case BidiClass::AL: case BidiClass::AN:
            check.is_rtl_label = true;
            // 2, 5. Right-to-left classes only in a right-to-left label.
            check.satisfies_rule = check.satisfies_rule && rtl;
            break;
        case BidiClass::L:
            check.satisfies_rule = check.satisfies_rule && !rtl;
            break;
        case BidiClass::EN: case BidiClass::ES: case BidiClass::CS: case BidiClass::ET:
        case BidiClass::ON: case BidiClass::BN: case BidiClass::NSM:
            break;
        case BidiClass::Other:
            check.satisfies_rule = false;
            break;
        }
        has_en = has_en || b == BidiClass::EN;
        has_an = has_an || b == BidiClass::AN;
        if (b != BidiClass::NSM)
            last = b;
    }
    if (rtl) {
        // 3. The end, before any NSM: R, AL, EN or AN. 4. Not both kinds of digits.
        check.satisfies_rule = check.satisfies_rule
            && (last == BidiClass::R || last == BidiClass::AL || last == BidiClass::EN || last == BidiClass::AN)
            && !(has_en && has_an);
    } else {
        // 6. The end, before any NSM: L or EN.
        check.satisfies_rule = check.satisfies_rule && (last == BidiClass::L || last == BidiClass::EN);
    }
    return check;
}

std::string to_ascii_string(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        out += static_cast<char>(c);
    return out;
}

} // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain)
{
    // 1. Map.
    auto mapped = map(domain);
    if (!mapped)
        return std::nullopt;

    // 2. Normalize.
    std::u32string const normalized = to_nfc(std::move(*mapped));

    // 3. Break into labels at full stops, 4. convert and validate each, and
    // 5. (ToASCII) write labels with non-ASCII code points as A-labels.
    std::string result;
    result.reserve(domain.size());
    bool bidi_domain = false;
    bool bidi_rule_broken = false;
    std::u32string_view rest = normalized;
    while (true) {
        auto const dot = rest.find(U'.');
        auto const label = rest.substr(0, dot);
        std::u32string decoded;
        if (starts_with_ace_prefix(label)) {
            if (!is_ascii(label))
                return std::nullopt;
            auto const ace = to_ascii_string(label);
            auto punycode = punycode_decode(std::string_view(ace).substr(4));
            // Invalid Punycode, or Punycode that stands for nothing or only ASCII.
            if (!punycode || punycode->empty() || is_ascii(*punycode))
                return std::nullopt;
            decoded = std::move(*punycode);
            if (!is_valid_label(decoded, Source::Punycode))
                return std::nullopt;
            result += ace;
        } else {
            if (!is_valid_label(label, Source::Mapped))
                return std::nullopt;
            if (is_ascii(label)) {
                result += to_ascii_string(label);
            } else {
                auto const encoded = punycode_encode(label);
                if (!encoded)
                    return std::nullopt;
                result += "xn--";
                result += *encoded;
            }
        }
        auto const bidi = check_bidi(decoded.empty() ? label : std::u32string_view(decoded));
        bidi_domain = bidi_domain || bidi.is_rtl_label;
        bidi_rule_broken = bidi_rule_broken || !bidi.satisfies_rule;
        if (dot == std::u32string_view::npos)
            break;
        result += '.';
        rest.remove_prefix(dot + 1);
    }

    // CheckBidi: in a domain with a right-to-left label every label must
    // satisfy the bidi rule.
    if (bidi_domain && bidi_rule_broken)
        return std::nullopt;
    return result;
}

} // namespace tavik::url
