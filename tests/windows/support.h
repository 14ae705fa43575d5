#pragma once

// What the tests under wine share: a child process with captured output, environment changes
// for one scope, and the temporary folder of tests/support in its Windows form.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tavik::wintest {

using test::TempDir;

struct ProcessResult {
    int exit_code { -1 };
    bool timed_out { false };
    std::string out; // "\r\n" read as "\n"
    std::string err;
};

// Runs `argv` (argv[0] a path) with the environment changes (none: removed), capturing both
// streams; killed after `timeout`.
ProcessResult run(std::vector<std::string> const& argv, std::map<std::string, std::optional<std::string>> const& env = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Starts `argv` without waiting; its standard output is read up to the first line, which is
// returned. The child is ended when the returned guard goes.
class Child {
public:
    Child(std::vector<std::string> const& argv, std::map<std::string, std::optional<std::string>> const& env = {});
    ~Child();
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    [[nodiscard]] std::string first_line();
    // Waits for the end; the exit code, or -1 after `timeout`.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    void* m_process { nullptr };
    void* m_out { nullptr };
};

// Sets (or, with none, removes) variables for one scope.
class ScopedEnv {
public:
    explicit ScopedEnv(std::map<std::string, std::optional<std::string>> const& values);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A name no other test of this run uses.
[[nodiscard]] std::string unique_name(std::string_view prefix);

// The text with every "\r\n" turned into "\n".
[[nodiscard]] std::string unix_lines(std::string text);

} // namespace tavik::wintest
