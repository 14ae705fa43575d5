#pragma once

// The window half of the program, in a module of its own so that the
// command-line modes never load the toolkit and the web engine.
// Builds the configuration, the application and runs the event loop, then
// ends the process with the loop's exit code. Fatal stops end it too.
// `handoff` is the start-up hand-off main has begun, or null when shared
// sign-in is off or main did not begin it.
#include <memory>

namespace tavik::shell {
class PendingHandoff;
}

extern "C" [[noreturn]] void tavik_shell_run(char const* title, char const* start_url,
    std::shared_ptr<tavik::shell::PendingHandoff> const* handoff);

inline constexpr char const* shell_entry_symbol = "tavik_shell_run";
using ShellEntry = void (*)(char const*, char const*, std::shared_ptr<tavik::shell::PendingHandoff> const*);
