#pragma once

#include <string>
#include <string_view>

namespace tavik::web {

// Writes `text` (UTF-8) as a double-quoted script string literal that yields the same text.
// `"` and `\` get a backslash; tab, CR, LF and NUL become \t \r \n \0 (NUL becomes \u{0}
// before a digit, where \0 would read as an octal escape); characters that are not printable
// and combining marks become \u{hex}; everything else, non-ASCII letters included, stays as is.
// Each maximal ill-formed UTF-8 subsequence becomes \u{fffd}, so the output is always valid
// UTF-8. Any thread.
[[nodiscard]] std::string quote(std::string_view text);

} // namespace tavik::web
