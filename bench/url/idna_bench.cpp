// Host processing: domain to ASCII on hosts of several shapes, against ICU's
// UTS #46 processing with the URL Standard's options and checks.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <string>

#include "platform/url/host.h"
#include "bench/support/rounds.h"
#include "tests/support/icu_domain_to_ascii.h"

namespace {

struct Host {
    char const* name;
    std::string text;
};

std::string long_domain()
{
    std::string domain;
    while (domain.size() < 1024)
        domain += "b\u00FCcher-";
    return domain + ".example";
}

std::array<Host, 7> const hosts { {
    { "ascii", "app.tavik.example" },
    { "ascii_upper_case", "APP.Tavik.Example" },
    { "one_unicode_label", "b\u00FCcher.example" },
    { "a_label", "xn--nxasmq6b.example" },
    { "right_to_left", "\u0645\u062B\u0627\u0644.\u0625\u062E\u062A\u0628\u0627\u0631" },
    { "cjk", "\u4F8B\u3048.\u30C6\u30B9\u30C8" },
    { "long_unicode_label", long_domain() },
} };

void tavik_host(benchmark::State& state, std::string const& host)
{
    for (auto _ : state) {
        auto ascii = tavik::url::domain_to_ascii(host);
        benchmark::DoNotOptimize(ascii);
    }
    state.SetItemsProcessed(state.iterations());
}

void icu_host(benchmark::State& state, std::string const& host)
{
    static tavik::test::IcuDomainToAscii const reference;
    for (auto _ : state) {
        auto ascii = reference(host);
        benchmark::DoNotOptimize(ascii);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    // Both must give the same answer, or the race is unfair.
    tavik::test::IcuDomainToAscii const reference;
    for (auto const& host : hosts) {
        auto const a = tavik::url::domain_to_ascii(host.text);
        auto const b = reference(host.text);
        if (!a || !b || *a != *b) {
            std::fprintf(stderr, "idna_bench: %s: ours and ICU disagree\n", host.name);
            return 1;
        }
    }
    tavik::bench::Rounds rounds;
    for (auto const& host : hosts) {
        std::string const ours = std::string("ours/") + host.name, icu = std::string("icu/") + host.name;
        benchmark::RegisterBenchmark(ours.c_str(), tavik_host, host.text);
        benchmark::RegisterBenchmark(icu.c_str(), icu_host, host.text);
        rounds.names.push_back(ours);
        rounds.names.push_back(icu);
        rounds.ratios.push_back({ ours, icu });
    }
    return tavik::bench::run_rounds(argc, argv, rounds);
}
