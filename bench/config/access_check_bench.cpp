// Cost of one access check against the program's table, on the live path
// and alone. The live path is what the channel and the shell do for every
// page command: the channel keeps the sending document's address with its
// parsed URL and parses again only when a call comes from another address,
// so per command it compares the address, and the shell copies the URL into
// the check's page context and runs the check. The parse of the address
// thus left the live path; ParsePerCommand keeps it, as the channel did
// before, for comparison. The check alone takes a page context made once;
// the refused cases set its floor (a map miss, and a hit whose entries all
// fail on the label). Rounds alternate; medians.
//
//   bench_access_check [--rounds=N]   (or TAVIK_BENCH_ROUNDS; default 9)
#include "config/access.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>

#include "bench/support/rounds.h"
#include "build_settings.h"

namespace {

using namespace tavik;

config::AccessTable const& table()
{
    static config::AccessTable const built = [] {
        auto access = config::build_access_table(config::permission_catalogue(), config::app_capability());
        if (!access) {
            std::fprintf(stderr, "access table did not build\n");
            std::abort();
        }
        return std::move(*access);
    }();
    return built;
}

// The main window's committed address after the hand-off's redirect.
std::string const& committed_address()
{
    static std::string const address = "https://" + std::string(settings::service_host) + "/app/graph?standalone=1&sv=1.0.0.13";
    return address;
}

config::PageContext const& panel_page()
{
    static config::PageContext const page = [] {
        auto address = url::parse(committed_address());
        if (!address) {
            std::fprintf(stderr, "panel address did not parse\n");
            std::abort();
        }
        return config::PageContext::remote(std::move(*address));
    }();
    return page;
}

void run(benchmark::State& state, std::string_view name, std::string_view window, bool expect_admitted)
{
    auto const& access = table();
    auto const& page = panel_page();
    for (auto _ : state) {
        auto result = config::check_command_access(access, name, window, "", page);
        benchmark::DoNotOptimize(result);
    }
    if (config::check_command_access(access, name, window, "", page).has_value() != expect_admitted)
        state.SkipWithError("unexpected outcome");
}

// The live path: the sending document's address compared with the one the
// channel has parsed, the URL copied into the check's page context, the check.
void LivePathOwnCommand(benchmark::State& state)
{
    auto const& access = table();
    std::string const sender = committed_address();
    std::string known = committed_address();
    url::Url parsed = *url::parse(known);
    for (auto _ : state) {
        if (sender != known) {
            known = sender;
            parsed = url::parse(known).value_or(url::Url {});
        }
        auto page = config::PageContext::remote(parsed);
        auto result = config::check_command_access(access, "tavik_window_ctl", "main", "", page);
        benchmark::DoNotOptimize(result);
    }
}

// The same with the address parsed for every command.
void ParsePerCommandOwnCommand(benchmark::State& state)
{
    auto const& access = table();
    auto const& address = committed_address();
    for (auto _ : state) {
        auto parsed = url::parse(address);
        auto page = parsed ? config::PageContext::remote(std::move(*parsed)) : config::PageContext::remote(url::Url {});
        auto result = config::check_command_access(access, "tavik_window_ctl", "main", "", page);
        benchmark::DoNotOptimize(result);
    }
}

void AdmittedOwnCommand(benchmark::State& state) { run(state, "tavik_window_ctl", "main", true); }
void AdmittedFrameworkCommand(benchmark::State& state) { run(state, "plugin:window|inner_size", "private-7", true); }
void RefusedUnknownName(benchmark::State& state) { run(state, "plugin:window|close", "main", false); }
void RefusedLabel(benchmark::State& state) { run(state, "tavik_window_ctl", "tavik-game", false); }

// A local page: the same lookup with no URL matching, for comparison.
void AdmittedOwnCommandLocal(benchmark::State& state)
{
    auto const& access = table();
    auto const page = config::PageContext::local();
    for (auto _ : state) {
        auto result = config::check_command_access(access, "tavik_window_ctl", "main", "", page);
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK(LivePathOwnCommand);
BENCHMARK(ParsePerCommandOwnCommand);
BENCHMARK(AdmittedOwnCommand);
BENCHMARK(AdmittedFrameworkCommand);
BENCHMARK(RefusedUnknownName);
BENCHMARK(RefusedLabel);
BENCHMARK(AdmittedOwnCommandLocal);

} // namespace

int main(int argc, char** argv)
{
    tavik::bench::Rounds rounds;
    rounds.names = { "LivePathOwnCommand", "ParsePerCommandOwnCommand", "AdmittedOwnCommand", "AdmittedFrameworkCommand", "RefusedUnknownName",
        "RefusedLabel", "AdmittedOwnCommandLocal" };
    rounds.ratios = { { "LivePathOwnCommand", "AdmittedOwnCommand", true },
        { "ParsePerCommandOwnCommand", "LivePathOwnCommand", true },
        { "AdmittedOwnCommand", "RefusedUnknownName", true }, { "AdmittedOwnCommand", "RefusedLabel", true },
        { "AdmittedFrameworkCommand", "RefusedUnknownName", true },
        { "AdmittedOwnCommandLocal", "RefusedUnknownName", true } };
    return tavik::bench::run_rounds(argc, argv, rounds);
}
