#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace tavik::os {

// The system's message for an errno value.
[[nodiscard]] std::string error_text(int code);

// Writes all of `data` to `fd`, retrying short writes and EINTR. The error
// is the system's message. Any thread.
[[nodiscard]] std::expected<void, std::string> write_all(int fd, char const* data, std::size_t size);

} // namespace tavik::os
