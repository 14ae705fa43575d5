// Decode throughput of the updater's lenient base64 decoder against OpenSSL's
// EVP_DecodeBlock and GLib's g_base64_decode on the same text, in one run;
// prints the ratios of decoded bytes per second.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "src/commands/updater.h"

namespace {

// One chunk as the page sends it: 1 MiB of installer bytes, base64 without line breaks.
std::string const& text()
{
    static std::string const encoded = [] {
        std::string bytes(1 << 20, '\0');
        std::mt19937 random(42);
        for (auto& b : bytes)
            b = static_cast<char>(random());
        std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
            reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
        out.resize(static_cast<std::size_t>(n));
        return out;
    }();
    return encoded;
}

constexpr std::int64_t decoded_size = 1 << 20;

void tavik_decode_base64_lenient(benchmark::State& state)
{
    auto const& input = text();
    for (auto _ : state) {
        auto bytes = tavik::shell::decode_base64_lenient(input);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * decoded_size);
}

// Each peer also gets a fresh output buffer per call, as the command needs one.
void openssl_evp_decode_block(benchmark::State& state)
{
    auto const& input = text();
    for (auto _ : state) {
        std::string out(input.size() / 4 * 3, '\0');
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
            reinterpret_cast<unsigned char const*>(input.data()), static_cast<int>(input.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * decoded_size);
}

void glib_base64_decode(benchmark::State& state)
{
    auto const& input = text();
    for (auto _ : state) {
        gsize n = 0;
        guchar* out = g_base64_decode(input.c_str(), &n);
        benchmark::DoNotOptimize(out);
        g_free(out);
    }
    state.SetBytesProcessed(state.iterations() * decoded_size);
}

BENCHMARK(tavik_decode_base64_lenient);
BENCHMARK(openssl_evp_decode_block);
BENCHMARK(glib_base64_decode);

// Keeps each run's rate so main can print the ratios after the usual table.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs) {
            auto const rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                m_rates[run.benchmark_name()] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> const& rates() const { return m_rates; }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto const& rates = reporter.rates();
    auto const ours = rates.find("tavik_decode_base64_lenient");
    if (ours == rates.end())
        return 0;
    for (auto const* peer : { "openssl_evp_decode_block", "glib_base64_decode" }) {
        auto const other = rates.find(peer);
        if (other != rates.end() && other->second > 0)
            std::printf("tavik / %s decoded MB/s: %.2f (%.0f vs %.0f)\n", peer, ours->second / other->second,
                ours->second / 1e6, other->second / 1e6);
    }
    return 0;
}
