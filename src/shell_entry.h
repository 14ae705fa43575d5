#pragma once

// The window half of the program, in a module of its own so that the
// command-line modes never load the toolkit and the web engine.
// Builds the configuration, the application and runs the event loop; returns
// the loop's exit code. Fatal stops end the process itself.
extern "C" int tavik_shell_run(char const* title, char const* start_url);

inline constexpr char const* shell_entry_symbol = "tavik_shell_run";
using ShellEntry = int (*)(char const*, char const*);
