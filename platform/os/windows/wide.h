#pragma once

#include <string>
#include <string_view>

namespace tavik::os {

// UTF-8 to UTF-16 for the wide system calls. Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::wstring widen(std::string_view text);

// UTF-16 from the system to UTF-8. A lone surrogate is kept as its three-byte form, which
// is no valid UTF-8, so text checks refuse it as they refuse stray bytes on Linux.
[[nodiscard]] std::string narrow(std::wstring_view text);

// The system's message for a GetLastError() code, as UTF-8 without the trailing line break.
[[nodiscard]] std::string windows_error_text(unsigned long code);

} // namespace tavik::os
