// Start loop: starts the shell over and over and counts the starts whose
// window never reaches the page. Starts alternate between shared sign-in
// off and on (with a stored record, so that the hand-off runs against the
// loopback service); `--parallel` shells run at once, which also loads the
// machine. Each start opens its own address (a `run` number in the query)
// so that every request and report is its own. A start that has not
// reported within the limit is a failure: the page requests the service saw
// for it and its processes (state, CPU time) are printed, its stderr and a
// screenshot kept in build/e2e-artifacts. The starts that reached the page
// only after the web view restarted a stalled load are counted apart.
//
//   bench_shell_start_loop [--starts=N] [--parallel=P] [--limit=S] [--shell=PATH] [--no-session-bus]
//                          [--isolated]
//       (or TAVIK_BENCH_STARTS, TAVIK_BENCH_PARALLEL, TAVIK_BENCH_LIMIT;
//        default 1000 starts, 4 at once, 20 s; PATH: another build's
//        tavik-graph, to compare; --no-session-bus: the programs get no
//        DBUS_SESSION_BUS_ADDRESS, as in a session without a bus, and the
//        sign-in runs find no credential store; --isolated: the page comes
//        with COOP/COEP, as in the invoke and transfer benchmarks, which
//        makes the engine move it to a web process of its own)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell/bench_support.h"
#include "tests/support/private_keyring.h"

using namespace tavik;
using namespace tavik::bench;

namespace {

struct Failure {
    int run;
    bool signin;
    std::string gets;
};

} // namespace

int main(int argc, char** argv)
{
    enter_sandbox(argc, argv);
    int starts = int_option(argc, argv, "starts", "TAVIK_BENCH_STARTS", 1000);
    int parallel = int_option(argc, argv, "parallel", "TAVIK_BENCH_PARALLEL", 4);
    int limit_s = int_option(argc, argv, "limit", "TAVIK_BENCH_LIMIT", 20);
    std::string shell = e2e::shell_executable().string();
    bool session_bus = true;
    bool isolated = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--shell="))
            shell = argv[i] + 8;
        else if (std::string_view(argv[i]) == "--no-session-bus")
            session_bus = false;
        else if (std::string_view(argv[i]) == "--isolated")
            isolated = true;
    }

    test::PrivateKeyring keyring;
    keyring.use_in_this_process();

    BenchService service;
    std::map<std::string, std::string> headers;
    if (isolated)
        headers = { { "Cross-Origin-Opener-Policy", "same-origin" }, { "Cross-Origin-Embedder-Policy", "require-corp" } };
    service.page("/app/graph",
        e2e::report_page("report({ kind: 'first', run: new URLSearchParams(location.search).get('run') });"), headers);
    serve_handoff(service);
    e2e::Display display;

    auto bus = session_bus ? std::optional<std::string>(keyring.bus_address()) : std::nullopt;
    auto signin_dir = (e2e::sandbox().dir / "signin").string();
    std::atomic<int> next { 0 };
    std::mutex mutex;
    std::vector<Failure> failures;
    std::vector<double> times_ms;
    std::vector<int> recovered; // reached the page after the web view restarted a stalled load

    auto worker = [&] {
        for (;;) {
            int run = next++;
            if (run >= starts)
                return;
            bool signin = run % 2 == 1;
            std::map<std::string, std::optional<std::string>> env { { "DBUS_SESSION_BUS_ADDRESS", bus } };
            if (signin) {
                env["TAVIK_SHARED_SIGNIN"] = std::nullopt;
                env["TAVIK_SIGNIN_DIR"] = signin_dir;
            }
            std::string id = std::to_string(run);
            auto start = Clock::now();
            Program program(display, { shell, e2e::panel_url() + "&run=" + id }, env);
            auto report = service.wait_report(
                [&](nlohmann::json const& body) { return body.is_object() && body.value("run", "") == id; },
                std::chrono::seconds(limit_s));
            std::lock_guard lock(mutex);
            if (report) {
                times_ms.push_back(std::chrono::duration<double, std::milli>(report->at - start).count());
                if (program.err().find("its web process is restarted") != std::string::npos)
                    recovered.push_back(run);
                continue;
            }
            std::string seen;
            for (auto const& get : service.gets()) {
                if (get.find("run%3D" + id) != std::string::npos || get.find("run=" + id) != std::string::npos)
                    seen += "  GET " + get + "\n";
            }
            seen += process_tree(program.pid());
            failures.push_back({ run, signin, seen });
            std::error_code ec;
            fs::create_directories(e2e::artifacts_dir(), ec);
            std::ofstream(e2e::artifacts_dir() / ("start-loop-" + id + ".stderr")) << program.err();
            display.screenshot("start-loop-" + id + ".png");
            std::fprintf(stderr, "start %d (sign-in %s) did not reach the page in %d s\n%s", run,
                signin ? "on" : "off", limit_s, seen.empty() ? "  no page request\n" : seen.c_str());
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < parallel; ++i)
        threads.emplace_back(worker);
    for (auto& thread : threads)
        thread.join();

    std::sort(times_ms.begin(), times_ms.end());
    std::printf("start loop of %s: %d starts, %d at once, half with shared sign-in on, %s%s\n", shell.c_str(),
        starts, parallel, session_bus ? "with a session bus" : "without a session bus",
        isolated ? ", page with COOP/COEP" : "");
    std::printf("reached the page: %zu; did not within %d s: %zu\n", times_ms.size(), limit_s, failures.size());
    if (!recovered.empty()) {
        std::sort(recovered.begin(), recovered.end());
        std::printf("of these, after the web view restarted a stalled load: %zu (runs", recovered.size());
        for (int run : recovered)
            std::printf(" %d", run);
        std::printf(")\n");
    }
    if (!times_ms.empty())
        std::printf("spawn -> first script report: median %.0f ms, p99 %.0f ms, max %.0f ms\n", median(times_ms),
            percentile(times_ms, 0.99), times_ms.back());
    for (auto const& f : failures)
        std::printf("  failed: run %d, sign-in %s\n", f.run, f.signin ? "on" : "off");
    return failures.empty() ? 0 : 1;
}
