#pragma once

#include <optional>
#include <span>
#include <string>

namespace tavik::shell {

// The command-line sign-in modes. When any argument is exactly "--tavik-signin-state" (which
// wins) or "--tavik-signout", runs that mode, writes its one line, flushes standard output and
// returns the process's exit code; none when neither flag is there. Touches nothing of the GUI
// and ignores TAVIK_SHARED_SIGNIN. Main thread, before anything else.
[[nodiscard]] std::optional<int> run_signin_mode(std::span<std::string const> args);

} // namespace tavik::shell
