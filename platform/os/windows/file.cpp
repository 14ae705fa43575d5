#include "platform/os/file.h"

#include <cerrno>
#include <cstring>
#include <io.h>

namespace tavik::os {

std::string error_text(int code) { return std::strerror(code); }

std::expected<void, std::string> write_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        // _write takes at most an unsigned int at a time.
        unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
        int put = ::_write(fd, data, chunk);
        if (put < 0)
            return std::unexpected(error_text(errno));
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

} // namespace tavik::os
