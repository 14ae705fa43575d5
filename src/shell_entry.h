#pragma once

// The window half of the program, in a module of its own so that the
// command-line modes never load the toolkit and the web engine.
// Builds the configuration, the application and runs the event loop, then
// ends the process with the loop's exit code. Fatal stops end it too.
extern "C" [[noreturn]] void tavik_shell_run(char const* title, char const* start_url);

inline constexpr char const* shell_entry_symbol = "tavik_shell_run";
using ShellEntry = void (*)(char const*, char const*);
