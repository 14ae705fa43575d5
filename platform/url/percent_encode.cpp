#include "platform/url/percent_encode.h"

#include <array>
#include <cstdint>

namespace tavik::url {

namespace {

constexpr std::uint8_t bit(EncodeSet set)
{
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(set));
}

// One bit per set for every byte, built once at compile time.
constexpr std::array<std::uint8_t, 256> build_table()
{
    std::array<std::uint8_t, 256> table {};
    auto add = [&table](std::string_view chars, std::uint8_t bits) {
        for (char c : chars)
            table[static_cast<unsigned char>(c)] |= bits;
    };
    auto const c0 = bit(EncodeSet::C0Control);
    auto const fragment = bit(EncodeSet::Fragment);
    auto const query = bit(EncodeSet::Query);
    auto const special_query = bit(EncodeSet::SpecialQuery);
    auto const path = bit(EncodeSet::Path);
    auto const userinfo = bit(EncodeSet::Userinfo);
    auto const component = bit(EncodeSet::Component);
    auto const all = static_cast<std::uint8_t>(c0 | fragment | query | special_query | path | userinfo | component);

    for (unsigned b = 0; b < 0x20; ++b)
        table[b] = all;
    for (unsigned b = 0x7F; b < 0x100; ++b)
        table[b] = all;
    add(" \"<>", static_cast<std::uint8_t>(fragment | query | special_query | path | userinfo | component));
    add("`", static_cast<std::uint8_t>(fragment | path | userinfo | component));
    add("#", static_cast<std::uint8_t>(query | special_query | path | userinfo | component));
    add("'", special_query);
    add("?^{}", static_cast<std::uint8_t>(path | userinfo | component));
    add("/:;=@[\\]|", static_cast<std::uint8_t>(userinfo | component));
    add("$%&+,", component);
    return table;
}

constexpr auto encode_table = build_table();

constexpr char upper_hex[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool in_encode_set(unsigned char byte, EncodeSet set)
{
    return (encode_table[byte] & bit(set)) != 0;
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set)
{
    for (char c : input) {
        auto const byte = static_cast<unsigned char>(c);
        if (!in_encode_set(byte, set)) {
            out += c;
            continue;
        }
        out += '%';
        out += upper_hex[byte >> 4];
        out += upper_hex[byte & 0xF];
    }
}

std::string percent_decode(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            int const high = hex_value(input[i + 1]);
            int const low = hex_value(input[i + 2]);
            if (high >= 0 && low >= 0) {
                output += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        output += input[i];
    }
    return output;
}

std::string scrub_utf8(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < input.size()) {
        auto const lead = static_cast<unsigned char>(input[i]);
        if (lead < 0x80) {
            output += input[i++];
            continue;
        }
        // The valid range of the first continuation byte depends on the lead byte;
        // this rejects overlong forms, surrogates and values above U+10FFFF.
        std::size_t needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                lower = 0xA0;
            if (lead == 0xED)
                upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                lower = 0x90;
            if (lead == 0xF4)
                upper = 0x8F;
        } else {
            output += replacement;
            ++i;
            continue;
        }
        std::size_t seen = 0;
        std::size_t j = i + 1;
        while (seen < needed && j < input.size()) {
            auto const byte = static_cast<unsigned char>(input[j]);
            if (byte < lower || byte > upper)
                break;
            lower = 0x80;
            upper = 0xBF;
            ++seen;
            ++j;
        }
        if (seen == needed)
            output.append(input.substr(i, needed + 1));
        else
            output += replacement;
        // A maximal ill-formed prefix is replaced by one U+FFFD and the byte that
        // broke it is read again.
        i = j;
    }
    return output;
}

} // namespace tavik::url
