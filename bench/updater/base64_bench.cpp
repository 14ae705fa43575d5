// Decode throughput of the updater's lenient base64 decoder against OpenSSL's
// EVP_DecodeBlock and GLib's g_base64_decode_step on the same text, 1 MiB and
// 8 MiB of decoded bytes (base64 of random bytes without line breaks, as the
// page sends an installer part). The decoder and OpenSSL write into the same
// buffer, allocated once and never zeroed; GLib's step decoder does too.
// Rounds alternate; ratios are of the medians.
//
//   bench_updater_base64 [--rounds=N]   (or TAVIK_BENCH_ROUNDS; default 9)
#include <benchmark/benchmark.h>
#include <glib.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench/support/rounds.h"
#include "src/commands/updater.h"

namespace {

std::string const& text(std::int64_t decoded_size)
{
    static std::map<std::int64_t, std::string> texts;
    auto& encoded = texts[decoded_size];
    if (encoded.empty()) {
        std::string bytes(static_cast<std::size_t>(decoded_size), '\0');
        std::mt19937 random(42);
        for (auto& b : bytes)
            b = static_cast<char>(random());
        encoded.resize(4 * ((bytes.size() + 2) / 3) + 1);
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
            reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
        encoded.resize(static_cast<std::size_t>(n));
    }
    return encoded;
}

// One output buffer for every decoder, large enough for each of them.
unsigned char* shared_buffer(std::size_t text_size)
{
    static std::size_t size = 0;
    static std::unique_ptr<unsigned char[]> buffer;
    std::size_t need = tavik::shell::base64_decoded_capacity(text_size) + 16;
    if (need > size) {
        buffer.reset(new unsigned char[need]);
        size = need;
    }
    return buffer.get();
}

void tavik_lenient(benchmark::State& state)
{
    auto const& input = text(state.range(0));
    auto* out = reinterpret_cast<char*>(shared_buffer(input.size()));
    for (auto _ : state) {
        auto n = tavik::shell::decode_base64_lenient_into(input, out);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    if (tavik::shell::decode_base64_lenient_into(input, out).value_or(0) != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("wrong length");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openssl_decode_block(benchmark::State& state)
{
    auto const& input = text(state.range(0));
    auto* out = shared_buffer(input.size());
    for (auto _ : state) {
        int n = EVP_DecodeBlock(out, reinterpret_cast<unsigned char const*>(input.data()), static_cast<int>(input.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void glib_decode_step(benchmark::State& state)
{
    auto const& input = text(state.range(0));
    auto* out = shared_buffer(input.size());
    for (auto _ : state) {
        gint step = 0;
        guint save = 0;
        gsize n = g_base64_decode_step(input.data(), input.size(), out, &step, &save);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(tavik_lenient)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(openssl_decode_block)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(glib_decode_step)->Arg(1 << 20)->Arg(8 << 20);

} // namespace

int main(int argc, char** argv)
{
    tavik::bench::Rounds rounds;
    for (auto const* size : { "1048576", "8388608" }) {
        std::string ours = std::string("tavik_lenient/") + size;
        for (auto const* peer : { "openssl_decode_block/", "glib_decode_step/" }) {
            rounds.names.push_back(std::string(peer) + size);
            rounds.ratios.push_back({ ours, std::string(peer) + size });
        }
        rounds.names.insert(rounds.names.end() - 1, ours);
    }
    return tavik::bench::run_rounds(argc, argv, rounds);
}
