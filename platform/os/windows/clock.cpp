#include "platform/os/clock.h"

#include <windows.h>

namespace tavik::os {

std::chrono::nanoseconds wall_clock_since_epoch()
{
    FILETIME now {};
    GetSystemTimePreciseAsFileTime(&now);
    // 100-nanosecond ticks since 1601; 1970 is 11644473600 seconds later.
    auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return std::chrono::nanoseconds((ticks - 116444736000000000LL) * 100);
}

} // namespace tavik::os
