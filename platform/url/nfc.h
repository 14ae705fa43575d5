#pragma once

#include <string>
#include <string_view>

namespace tavik::url {

// Unicode Normalization Form C, with the Unicode version of the IDNA data.
[[nodiscard]] std::u32string to_nfc(std::u32string_view input);

} // namespace tavik::url
