#pragma once

#include <string_view>

namespace tavik::signin {

// Writes "[tavik-signin] " + message + "\n" to standard error in one write.
// The message must never hold a token, a ticket or a record. Any thread.
void log_line(std::string_view message);

} // namespace tavik::signin
