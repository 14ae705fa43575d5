#pragma once

#include <string_view>

namespace tavik::config {

// Ends the process at once after writing `message` and a line feed to
// standard error. For faults of the build itself (a built-in value that does
// not parse, a fixed pattern that does not compile): no cleanup runs and the
// exit status is not the program's choice. Any thread.
[[noreturn]] void fatal_stop(std::string_view message) noexcept;

} // namespace tavik::config
