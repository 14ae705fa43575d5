#pragma once

#include <span>
#include <string>

namespace tavik::shell {

// The built-in address of the panel page on the service host.
[[nodiscard]] std::string const& panel_url();

// The address the main window starts on: the first argument after the
// program's path when it is well-formed UTF-8 and an https address on the
// panel's host, kept character for character; otherwise the panel address.
[[nodiscard]] std::string choose_start_url(std::span<std::string const> args);

// Whether `address` is https on the panel's host (port, path, query and
// fragment play no part). Also true for an upper-case scheme or host.
[[nodiscard]] bool is_panel_host_https(std::string_view address);

} // namespace tavik::shell
