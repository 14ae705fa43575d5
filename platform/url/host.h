#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace tavik::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The host parser. `input` is UTF-8; `is_opaque` is true for URLs that are not
// special. Returns the serialized host: a domain in ASCII, a dotted IPv4
// address, a bracketed IPv6 address, an opaque host or "" (the empty host).
[[nodiscard]] std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with beStrict false: UTS #46 ToASCII, not transitional,
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, CheckBidi and
// CheckJoiners on, invalid Punycode an error. Also fails on an empty result or
// a forbidden domain code point. `domain` is UTF-8.
[[nodiscard]] std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

// The IPv4 parser, for an ASCII domain that ends in a number.
[[nodiscard]] std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input);
[[nodiscard]] std::expected<Ipv6Address, ParseError> parse_ipv6(std::string_view input);
[[nodiscard]] bool ends_in_a_number(std::string_view input);

[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
// Without brackets; the longest run of two or more zero pieces becomes "::".
[[nodiscard]] std::string serialize_ipv6(Ipv6Address const& address);

} // namespace tavik::url
