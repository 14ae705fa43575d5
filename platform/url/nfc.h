#pragma once

#include <string>
#include <string_view>

namespace tavik::url {

// Unicode Normalization Form C, with the Unicode version of the IDNA data.
// Text that is in NFC already comes back as it is, without a copy.
[[nodiscard]] std::u32string to_nfc(std::u32string text);
[[nodiscard]] bool is_nfc(std::u32string_view text);

} // namespace tavik::url
