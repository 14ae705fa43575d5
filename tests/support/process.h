#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavik::test {

struct ProcessResult {
    int exit_code { -1 }; // -1 when killed by a signal or timed out
    int signal { 0 };
    bool timed_out { false };
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Added to (or, with a value of none, removed from) this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::chrono::milliseconds timeout { std::chrono::seconds(30) };
    bool close_stdout { false }; // start the child with its standard output closed
};

// Runs argv[0] (a path) to its end, capturing both output streams. Kills it on the timeout.
ProcessResult run_process(std::vector<std::string> const& argv, ProcessOptions const& options = {});

// The environment of this process with `changes` applied, as "NAME=value" texts.
std::vector<std::string> environment_with(std::map<std::string, std::optional<std::string>> const& changes);

// Ends `pid` (SIGTERM, then SIGKILL after `grace`) and reaps it.
void stop_process(int pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

} // namespace tavik::test
