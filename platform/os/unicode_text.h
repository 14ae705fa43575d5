#pragma once

#include <cstddef>
#include <string_view>

namespace tavik::os {

// The scalar value of the UTF-8 sequence at `at`, moving `at` past it. A
// byte that starts no well-formed sequence reads as U+FFFD and moves `at`
// one byte on. `at` must be inside `text`.
[[nodiscard]] char32_t next_scalar(std::string_view text, std::size_t& at);

// Whether `text` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

} // namespace tavik::os
