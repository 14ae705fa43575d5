#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::url {

// The percent-encode sets of the URL Standard, each a superset of the one before
// it except where noted.
enum class EncodeSet {
    C0Control,
    Fragment,     // C0 control + space " < > `
    Query,        // C0 control + space " # < >
    SpecialQuery, // query + '
    Path,         // query + ? ^ ` { }
    Userinfo,     // path + / : ; = @ [ \ ] |
    Component,    // userinfo + $ % & + ,
};

namespace detail {

constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1U << static_cast<unsigned>(set)); }

// One bit per set for every byte.
constexpr std::array<std::uint8_t, 256> build_encode_table()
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

inline constexpr auto encode_table = build_encode_table();

} // namespace detail

// Whether `byte` is percent-encoded under `set`. Every byte of a non-ASCII
// code point is, in every set.
[[nodiscard]] constexpr bool in_encode_set(unsigned char byte, EncodeSet set)
{
    return (detail::encode_table[byte] & detail::bit(set)) != 0;
}

// UTF-8 percent-encodes `input` (already UTF-8) onto `out`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

// Percent-decodes `input` into bytes; a '%' without two hex digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view input);

// The length of the longest prefix of `input` that is well-formed UTF-8.
[[nodiscard]] std::size_t valid_utf8_prefix(std::string_view input);

// Replaces each ill-formed UTF-8 sequence with U+FFFD, as a UTF-8 decoder with
// replacement does, so later stages only ever see scalar values.
[[nodiscard]] std::string scrub_utf8(std::string_view input);

} // namespace tavik::url
