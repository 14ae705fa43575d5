#include "bench/support/rounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

namespace tavik::bench {
namespace {

enum class Unit { Bytes, Items, Calls };

// Keeps one rate per run; prints nothing itself.
class RateCollector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(Context const&) override { return true; }

    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            std::string name = run.benchmark_name();
            if (run.error_occurred) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), run.error_message.c_str());
                failed = true;
                continue;
            }
            double rate = 0;
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) {
                rate = it->second.value;
                units[name] = Unit::Bytes;
            } else if (auto items = run.counters.find("items_per_second"); items != run.counters.end()) {
                rate = items->second.value;
                units[name] = Unit::Items;
            } else if (run.real_accumulated_time > 0) {
                rate = static_cast<double>(run.iterations) / run.real_accumulated_time;
                units[name] = Unit::Calls;
            }
            rates[name].push_back(rate);
        }
    }

    std::map<std::string, std::vector<double>> rates;
    std::map<std::string, Unit> units;
    bool failed { false };
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string exact(std::string_view name)
{
    std::string pattern = "^";
    for (char c : name) {
        if (std::string_view(".[]{}()*+?^$|\\").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

int rounds_option(int argc, char** argv, int fallback)
{
    std::string text;
    if (char const* value = std::getenv("TAVIK_BENCH_ROUNDS"))
        text = value;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--rounds="))
            text = arg.substr(9);
    }
    if (text.empty())
        return fallback;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != 0 || value <= 0 || value > 10'000)
        return -1;
    return static_cast<int>(value);
}

std::string human(double rate, Unit unit)
{
    char text[64];
    switch (unit) {
    case Unit::Bytes:
        std::snprintf(text, sizeof text, "%.1f MB/s", rate / 1e6);
        break;
    case Unit::Items:
        std::snprintf(text, sizeof text, "%.3f M items/s", rate / 1e6);
        break;
    case Unit::Calls: {
        double ns = rate > 0 ? 1e9 / rate : 0.0;
        if (ns >= 1e6)
            std::snprintf(text, sizeof text, "%.2f ms/call", ns / 1e6);
        else if (ns >= 1e4)
            std::snprintf(text, sizeof text, "%.1f us/call", ns / 1e3);
        else
            std::snprintf(text, sizeof text, "%.1f ns/call", ns);
        break;
    }
    }
    return text;
}

} // namespace

int run_rounds(int argc, char** argv, Rounds const& rounds)
{
    benchmark::Initialize(&argc, argv);
    int count = rounds_option(argc, argv, rounds.default_rounds);
    if (count < 0) {
        std::fprintf(stderr, "--rounds wants a positive number\n");
        return 1;
    }

    RateCollector collector;
    for (int round = 0; round < count; ++round) {
        auto order = rounds.names;
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (auto const& name : order) {
            if (benchmark::RunSpecifiedBenchmarks(&collector, exact(name)) != 1) {
                std::fprintf(stderr, "no benchmark named %s\n", name.c_str());
                collector.failed = true;
            }
        }
        if (collector.failed)
            break;
    }
    benchmark::Shutdown();
    if (collector.failed)
        return 1;

    std::printf("%d rounds, order reversed every other round; median (range) per benchmark\n", count);
    for (auto const& name : rounds.names) {
        auto const& r = collector.rates[name];
        Unit unit = collector.units[name];
        auto low = human(*std::min_element(r.begin(), r.end()), unit);
        auto high = human(*std::max_element(r.begin(), r.end()), unit);
        if (unit == Unit::Calls)
            std::swap(low, high);
        std::printf("%-44s %s (%s - %s)\n", name.c_str(), human(median(r), unit).c_str(), low.c_str(), high.c_str());
    }
    for (auto const& ratio : rounds.ratios) {
        auto const& a = collector.rates[ratio.ours];
        auto const& b = collector.rates[ratio.peer];
        if (a.empty() || b.empty())
            continue;
        // A time ratio is the inverse of the rate ratio.
        auto of = [&](double ours, double peer) { return ratio.of_times ? peer / ours : ours / peer; };
        std::vector<double> per_round;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            per_round.push_back(of(a[i], b[i]));
        std::printf("%s / %s (%s): %.2f (rounds %.2f - %.2f)\n", ratio.ours.c_str(), ratio.peer.c_str(),
            ratio.of_times ? "time" : "rate", of(median(a), median(b)),
            *std::min_element(per_round.begin(), per_round.end()),
            *std::max_element(per_round.begin(), per_round.end()));
    }
    return 0;
}

} // namespace tavik::bench
