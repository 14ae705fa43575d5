#pragma once

#include <string_view>

namespace tavik::signin::detail {

// True when `text` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either end.
// Invalid UTF-8 is left as it is.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

} // namespace tavik::signin::detail
