#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::url {

// Punycode (RFC 3492) without the "xn--" prefix. Encoding fails only when a
// delta overflows; decoding also fails on a character that is not a Punycode
// digit, a non-ASCII basic code point, or a result that is not a scalar value.
// Both take time in proportion to the length times its logarithm.
[[nodiscard]] std::optional<std::string> punycode_encode(std::u32string_view input);
[[nodiscard]] std::optional<std::u32string> punycode_decode(std::string_view input);

} // namespace tavik::url
