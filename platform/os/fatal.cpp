#include "platform/os/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tavik::os {

void fatal_stop(std::string_view message) noexcept
{
    // stdio rather than iostreams: this may run before any stream is usable,
    // and it must not throw.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace tavik::os
