#pragma once

// Runs Google Benchmark programs so that peers share the machine's drift:
// every benchmark runs once per round, the order reversed every other round
// (A B C, C B A, A B C, ...), and each result is the median over the rounds,
// never the last run.

#include <string>
#include <vector>

namespace tavik::bench {

struct Ratio {
    std::string ours;
    std::string peer;
    // Printed as ours' median time over peer's instead of the rate ratio.
    bool of_times { false };
};

struct Rounds {
    // The benchmarks' full names ("decode/1048576"), in the order of the first round.
    std::vector<std::string> names;
    // Printed as ours' median rate over peer's (above 1: ours is faster).
    std::vector<Ratio> ratios;
    int default_rounds { 9 };
};

// Reads the usual --benchmark_* options and --rounds=N (or TAVIK_BENCH_ROUNDS),
// runs the rounds and prints one line per benchmark (median, lowest and
// highest rate: bytes/s or items/s when the benchmark sets them, else calls/s)
// and one line per ratio (the ratio of medians, and the lowest and highest
// ratio of one round). Returns the exit code for main: 1 when a benchmark
// failed or a name matched nothing.
[[nodiscard]] int run_rounds(int argc, char** argv, Rounds const& rounds);

} // namespace tavik::bench
