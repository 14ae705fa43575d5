// Cold start of the shell against a minimal WebKitGTK window on the same
// page, runs interleaved: time from spawning the process until the service
// receives the GET of the panel page (first response served) and until the
// page's first inline script reports back (first load committed), and the
// memory at that point.
//
//   bench_shell_cold_start [--runs=N]      (or TAVIK_BENCH_RUNS; default 20)
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell/bench_support.h"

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
    std::string expected_api; // what `typeof window.__TAVIK_SHELL__` must be
    std::vector<Sample> samples;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Sample run_once(BenchService& service, e2e::Display const& display, Series const& series)
{
    service.reset();
    auto start = Clock::now();
    Program program(display, series.argv);
    auto report = service.wait_report(30s);
    if (!report)
        fail(series.name + ": the page did not report\n" + program.err());
    Memory memory = memory_of(program.pid());
    auto get = service.first_get("/app/graph");
    if (!get)
        fail(series.name + ": reported without a GET of the page");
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

    BenchService service;
    service.page("/app/graph", e2e::report_page("report({ kind: 'first', api: typeof window.__TAVIK_SHELL__ });"));
    e2e::Display display;

    std::vector<Series> series {
        { "shell", { e2e::shell_executable().string() }, "object", {} },
        { "minimal", { minimal_window_executable().string(), e2e::panel_url() }, "undefined", {} },
    };
    // One untimed run each fills the page cache; then ABBA order against drift.
    for (auto& s : series)
        (void)run_once(service, display, s);
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            auto& s = series[static_cast<std::size_t>((i + k) % 2)];
            s.samples.push_back(run_once(service, display, s));
            std::this_thread::sleep_for(100ms);
        }
    }

    auto& shell = series[0];
    auto& minimal = series[1];
    std::printf("cold start, %d interleaved runs each, medians\n", runs);
    std::printf("%-44s %12s %12s %8s\n", "", "shell", "minimal", "ratio");
    for (auto [what, field] : { std::pair { "spawn -> GET of the page (ms)", &Sample::get_ms },
             std::pair { "spawn -> first script report (ms)", &Sample::script_ms } }) {
        double a = median(column(shell, [f = field](Sample const& x) { return x.*f; }));
        double b = median(column(minimal, [f = field](Sample const& x) { return x.*f; }));
        std::printf("%-44s %12.1f %12.1f %8.2f\n", what, a, b, a / b);
    }
    for (auto [what, field] : { std::pair { "UI process VmRSS at report (MiB)", &Memory::ui_mib },
             std::pair { "all processes VmRSS sum (MiB)", &Memory::all_rss_mib },
             std::pair { "all processes Pss sum (MiB)", &Memory::all_pss_mib } }) {
        double a = median(column(shell, [f = field](Sample const& x) { return x.memory.*f; }));
        double b = median(column(minimal, [f = field](Sample const& x) { return x.memory.*f; }));
        std::printf("%-44s %12.1f %12.1f %8.2f\n", what, a, b, a / b);
    }
    std::printf("%-44s %12d %12d\n", "processes at report", shell.samples.back().memory.processes,
        minimal.samples.back().memory.processes);
    return 0;
}
