#pragma once

#include <string_view>

namespace tavik::os {

// Ends the process at once after writing `message` and a line feed to
// standard error: a fatal stop, for faults that cannot happen with sound
// input. No cleanup runs and the exit status is not the program's choice.
// Any thread.
[[noreturn]] void fatal_stop(std::string_view message) noexcept;

} // namespace tavik::os
