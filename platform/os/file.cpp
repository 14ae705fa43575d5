#include "platform/os/file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tavik::os {

std::string error_text(int code) { return std::strerror(code); }

std::expected<void, std::string> write_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(error_text(errno));
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

} // namespace tavik::os
