#include "platform/os/clock.h"

namespace tavik::os {

std::chrono::nanoseconds wall_clock_since_epoch()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
}

} // namespace tavik::os
