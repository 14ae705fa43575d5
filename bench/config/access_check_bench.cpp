// Cost of one access check against the program's table. The refused cases
// set the floor: a map miss, and a hit whose entries all fail on the label.
#include "config/access.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>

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

config::PageContext const& panel_page()
{
    static config::PageContext const page = [] {
        auto address = url::parse("https://" + std::string(settings::service_host) + "/panel/?lang=fa");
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

BENCHMARK(AdmittedOwnCommand);
BENCHMARK(AdmittedFrameworkCommand);
BENCHMARK(RefusedUnknownName);
BENCHMARK(RefusedLabel);
BENCHMARK(AdmittedOwnCommandLocal);

} // namespace
