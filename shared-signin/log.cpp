#include "shared-signin/log.h"

#include "platform/os/file.h"

#include <string>

namespace tavik::signin {

void log_line(std::string_view message)
{
    // One write per line, so lines of parallel threads and processes do not interleave.
    std::string line = "[tavik-signin] ";
    line.append(message);
    line.push_back('\n');
    [[maybe_unused]] auto written = os::write_all(2, line.data(), line.size());
}

} // namespace tavik::signin
