#pragma once

// What the shell benchmarks share: the sandbox entry, a loopback HTTPS
// service that stamps each request with the time it arrived, one launcher
// for both the shell and the minimal window, memory readings and order
// statistics.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness.h"

namespace tavik::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Re-runs the program inside private network and mount namespaces, as the
// e2e tests do, then prepares them. Call first in main, before any thread.
using e2e::enter_sandbox;

// `--name=N` from the arguments, else the environment variable `env`, else
// `fallback`. A value that is not a positive number ends the program.
[[nodiscard]] int int_option(int argc, char** argv, std::string const& name, char const* env, int fallback);

[[noreturn]] void fail(std::string const& what);

// The service on 127.0.0.1:443. Unlike the e2e fake it sets response
// headers (the invoke page needs cross-origin isolation for a fine clock)
// and keeps the arrival time of every page request and report.
class BenchService {
public:
    struct Report {
        nlohmann::json body;
        Clock::time_point at;
    };

    BenchService();
    ~BenchService();
    BenchService(BenchService const&) = delete;
    BenchService& operator=(BenchService const&) = delete;

    // Serves `html` for GET `path` (without the query), with `headers`.
    void page(std::string const& path, std::string html, std::map<std::string, std::string> headers = {});
    // Answers GET `path` with a 302 to `location`, or with "" to the
    // request's `next` parameter (as the session address does).
    void redirect(std::string const& path, std::string location);
    // Answers POST `path` with 200 and the JSON text `body`.
    void json_reply(std::string const& path, std::string body);
    // Forgets what arrived so far; call before each run.
    void reset();
    // When the first GET of `path` arrived since the last reset.
    [[nodiscard]] std::optional<Clock::time_point> first_get(std::string const& path);
    // The first report since the last reset; nullopt on timeout.
    [[nodiscard]] std::optional<Report> wait_report(std::chrono::milliseconds timeout);
    // The first report since the last reset that satisfies `pred`.
    [[nodiscard]] std::optional<Report> wait_report(std::function<bool(nlohmann::json const&)> const& pred,
        std::chrono::milliseconds timeout);
    // The paths (with the query) of every GET since the last reset.
    [[nodiscard]] std::vector<std::string> gets();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// What the start-up hand-off meets with shared sign-in on: a shared record
// in the credential store this process uses (a private keyring, already
// in use here), and the service's answers to the refresh and ticket calls
// and to the session address, which redirects to its `next` as the real
// service does. The refresh renews the record with the same token.
void serve_handoff(BenchService& service);

// A program with a window, started the same way whichever it is: its own
// process group, a private HOME, XDG_RUNTIME_DIR and TMPDIR, the shell's
// rendering switches set for both, shared sign-in off unless `env` says
// otherwise (`env` is applied last; nullopt unsets). Ended with its whole
// group and every descendant.
class Program {
public:
    Program(e2e::Display const& display, std::vector<std::string> argv,
        std::map<std::string, std::optional<std::string>> env = {});
    ~Program();
    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] std::string err() const;

private:
    pid_t m_pid { -1 };
    fs::path m_err;
};

// The minimal WebKitGTK window program built beside the benchmarks.
fs::path minimal_window_executable();

struct Memory {
    double ui_mib { 0 };       // VmRSS of the process started
    double all_rss_mib { 0 };  // VmRSS summed over it and its descendants (shared pages counted twice)
    double all_pss_mib { 0 };  // Pss summed likewise (shared pages split)
    int processes { 0 };
};
[[nodiscard]] Memory memory_of(pid_t pid);

// One line per process of `pid` and its descendants: pid, name, state and
// CPU time used so far, to tell a busy process from a waiting one.
[[nodiscard]] std::string process_tree(pid_t pid);

[[nodiscard]] double median(std::vector<double> values);
// Nearest-rank percentile, `p` in (0, 1].
[[nodiscard]] double percentile(std::vector<double> values, double p);

} // namespace tavik::bench
