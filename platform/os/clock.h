#pragma once

#include <chrono>

namespace tavik::os {

// The system's precise wall-clock time since 1970-01-01 00:00 UTC; negative before it.
// Any thread.
[[nodiscard]] std::chrono::nanoseconds wall_clock_since_epoch();

} // namespace tavik::os
