#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::url {

// UTS #46 ToASCII with the options the URL Standard's domain to ASCII uses:
// nontransitional, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, invalid Punycode an error. `domain` is UTF-8
// holding scalar values only. Returns nullopt where any error is recorded.
// Any thread.
[[nodiscard]] std::optional<std::string> uts46_to_ascii(std::string_view domain);

} // namespace tavik::url
