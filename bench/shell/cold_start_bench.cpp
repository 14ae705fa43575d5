// Cold start of the shell against a minimal WebKitGTK window on the same
// page, in one run: the shell with shared sign-in off, the shell with shared
// sign-in on and a stored record (the hand-off against the loopback service
// and a real keyring), and the minimal window, in rounds whose order reverses
// every other round (ABC CBA ...). Times from spawning the process until the
// service receives the first GET of a page (the panel page, or for sign-in
// on the session address, which answers with a redirect to the panel page)
// and until the page's first inline script reports back (first load
// committed), and the memory at that point.
//
//   bench_shell_cold_start [--runs=N]      (or TAVIK_BENCH_RUNS; default 20)
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell/bench_support.h"
#include "tests/support/private_keyring.h"

using namespace tavik;
using namespace tavik::bench;

namespace {

struct Sample {
    double get_ms;
    double script_ms;
    Memory memory;
};

struct Series {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected_api; // what `typeof window.__TAVIK_SHELL__` must be
    std::string first_path;   // the first page the program asks for
    std::vector<Sample> samples;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Sample run_once(BenchService& service, e2e::Display const& display, Series const& series)
{
    service.reset();
    auto start = Clock::now();
    Program program(display, series.argv, series.env);
    auto report = service.wait_report(30s);
    if (!report)
        fail(series.name + ": the page did not report\n" + program.err());
    Memory memory = memory_of(program.pid());
    auto get = service.first_get(series.first_path);
    if (!get)
        fail(series.name + ": reported without a GET of " + series.first_path + "\n" + program.err());
    if (report->body.value("api", "") != series.expected_api)
        fail(series.name + ": unexpected page, report " + report->body.dump());
    return { ms(*get - start), ms(report->at - start), memory };
}

template <typename F> std::vector<double> column(Series const& s, F f)
{
    std::vector<double> values;
    for (auto const& sample : s.samples)
        values.push_back(f(sample));
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    enter_sandbox(argc, argv);
    int runs = int_option(argc, argv, "runs", "TAVIK_BENCH_RUNS", 20);

    test::PrivateKeyring keyring;
    keyring.use_in_this_process();

    BenchService service;
    service.page("/app/graph", e2e::report_page("report({ kind: 'first', api: typeof window.__TAVIK_SHELL__ });"));
    serve_handoff(service);
    e2e::Display display;

    // Every program gets the same session bus, the private keyring's.
    auto bus = std::optional<std::string>(keyring.bus_address());
    std::vector<Series> series {
        { "shell, sign-in off", { e2e::shell_executable().string() }, { { "DBUS_SESSION_BUS_ADDRESS", bus } },
            "object", "/app/graph", {} },
        { "minimal", { minimal_window_executable().string(), e2e::panel_url() },
            { { "DBUS_SESSION_BUS_ADDRESS", bus } }, "undefined", "/app/graph", {} },
        { "shell, sign-in on", { e2e::shell_executable().string() },
            { { "DBUS_SESSION_BUS_ADDRESS", bus }, { "TAVIK_SHARED_SIGNIN", std::nullopt },
                { "TAVIK_SIGNIN_DIR", (e2e::sandbox().dir / "signin").string() } },
            "object", "/api/sso/session", {} },
    };
    auto check_handoff = [&](Series const& s) {
        if (s.first_path == "/api/sso/session" && !service.first_get("/api/sso/session"))
            fail(s.name + ": no hand-off");
    };
    // One untimed run each fills the page cache; then the order reverses
    // every round against drift.
    for (auto& s : series) {
        (void)run_once(service, display, s);
        check_handoff(s);
    }
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < series.size(); ++k) {
            auto& s = series[i % 2 ? series.size() - 1 - k : k];
            s.samples.push_back(run_once(service, display, s));
            std::this_thread::sleep_for(100ms);
        }
    }

    auto& minimal = series[1];
    std::printf("cold start, %d runs each in alternating order, medians; ratios to the minimal window\n", runs);
    std::printf("%-36s %14s %14s %10s %14s %10s\n", "", "sign-in off", "minimal", "off/min", "sign-in on", "on/min");
    auto row = [&](char const* what, auto get) {
        double off = median(column(series[0], get));
        double min = median(column(minimal, get));
        double on = median(column(series[2], get));
        std::printf("%-36s %14.1f %14.1f %10.2f %14.1f %10.2f\n", what, off, min, off / min, on, on / min);
    };
    row("spawn -> first GET of a page (ms)", [](Sample const& x) { return x.get_ms; });
    row("spawn -> first script report (ms)", [](Sample const& x) { return x.script_ms; });
    row("UI process VmRSS at report (MiB)", [](Sample const& x) { return x.memory.ui_mib; });
    row("all processes VmRSS sum (MiB)", [](Sample const& x) { return x.memory.all_rss_mib; });
    row("all processes Pss sum (MiB)", [](Sample const& x) { return x.memory.all_pss_mib; });
    std::printf("%-36s %14d %14d %10s %14d\n", "processes at report", series[0].samples.back().memory.processes,
        minimal.samples.back().memory.processes, "", series[2].samples.back().memory.processes);
    return 0;
}
