#include "shared-signin/log.h"

#include <string>
#include <unistd.h>

namespace tavik::signin {

void log_line(std::string_view message)
{
    // One write per line, so lines of parallel threads and processes do not interleave.
    std::string line = "[tavik-signin] ";
    line.append(message);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        auto n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0)
            return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace tavik::signin
