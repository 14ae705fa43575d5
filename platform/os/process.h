#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::os {

// What a child's standard stream is connected to.
enum class Stream { Inherit, Null, Capture };

struct SpawnOptions {
    Stream in { Stream::Inherit };
    Stream out { Stream::Inherit };
    Stream err { Stream::Inherit };
};

struct Finished {
    int exit_code { -1 }; // -1 when the child ended by a signal
    std::string out;      // captured standard output, if asked for
    std::string err;      // captured standard error, if asked for
};

// The system's own tool `name` ("reg", "cmd"): on Windows by its full path in the system
// directory, never found through the current or the application's directory; elsewhere the
// bare name, looked up on PATH.
[[nodiscard]] std::string system_program(std::string_view name);

// Runs argv[0] (looked up on PATH when it holds no path separator) and waits for it. On
// Windows the child gets no console window (CREATE_NO_WINDOW).
// The error is the system's message when the program cannot be started.
// Any thread.
[[nodiscard]] std::expected<Finished, std::string>
run(std::vector<std::string> const& argv, SpawnOptions options = {});

// Starts argv[0] and does not wait for it. The process's one reaper thread
// collects its exit status, so no zombie is left behind. Returns the child's
// pid; fails, starting nothing, when the reaper cannot be started. Any thread.
[[nodiscard]] std::expected<int, std::string>
spawn_detached(std::vector<std::string> const& argv, SpawnOptions options = {});

} // namespace tavik::os
