// Installer transfer rate through the shell's main window: the page hands N
// random bytes to the updater as base64 chunks (tavik_update_begin, then
// tavik_update_chunk awaited one after the other), against the same base64
// strings posted over the bare script-message-with-reply channel of a minimal
// WebKitGTK window whose handler answers null at once. The difference is what
// the key and access check, the dispatcher, the base64 decode, the file
// append and the progress event cost on top of the channel.
//
// The page makes the bytes and their base64 before the clock starts; each
// chunk size gets a short warm-up into a download of its own, then a new
// download of all N bytes, timed with performance.now(). The installer is
// never started.
//
//   bench_shell_update_transfer [--mib=N] [--rounds=R]
//       (or TAVIK_BENCH_MIB, TAVIK_BENCH_ROUNDS; default 64 MiB, 2 rounds)
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "bench/shell/bench_support.h"

using namespace tavik;
using namespace tavik::bench;

namespace {

// Raw bytes per chunk; base64 makes each 4/3 as long.
constexpr std::array<std::uint64_t, 3> chunk_sizes { 1024 * 1024, 4 * 1024 * 1024, 16 * 1024 * 1024 };
constexpr int warmup_chunks = 4;

std::string sizes_js()
{
    std::string out = "[";
    for (auto size : chunk_sizes)
        out += (out.size() > 1 ? "," : "") + std::to_string(size);
    return out + "]";
}

// One page for both programs: the updater commands through the shell's page
// API when present, else the raw handler (which has no download to begin).
std::string transfer_page(std::uint64_t total)
{
    return e2e::report_page(R"JS(
(async function () {
  var TOTAL = )JS" + std::to_string(total)
        + ", SIZES = " + sizes_js() + ", WARMUP = " + std::to_string(warmup_chunks) + R"JS(;
  var kind, begin, send;
  if (window.__TAVIK_SHELL__) {
    kind = 'invoke';
    var invoke = window.__TAVIK_SHELL__.core.invoke;
    begin = function (n) { return invoke('tavik_update_begin', { filename: 'bench.AppImage', total: n }); };
    send = function (text) { return invoke('tavik_update_chunk', { data: text }); };
  } else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.raw) {
    kind = 'raw';
    var raw = window.webkit.messageHandlers.raw;
    begin = function () { return Promise.resolve(null); };
    send = function (text) { return raw.postMessage(text); };
  } else {
    report({ kind: 'none' });
    return;
  }
  // Pieces of a multiple of 3 bytes keep the argument lists short; one btoa
  // per chunk gives a flat string, so no rope is resolved while timing.
  function base64(view) {
    var parts = [];
    for (var p = 0; p < view.length; p += 24576)
      parts.push(String.fromCharCode.apply(null, view.subarray(p, Math.min(p + 24576, view.length))));
    return btoa(parts.join(''));
  }
  try {
    var bytes = new Uint8Array(TOTAL);
    for (var o = 0; o < TOTAL; o += 65536)
      crypto.getRandomValues(bytes.subarray(o, Math.min(o + 65536, TOTAL)));
    var results = [], path = null;
    for (var s = 0; s < SIZES.length; ++s) {
      var size = SIZES[s], texts = [];
      for (var at = 0; at < TOTAL; at += size)
        texts.push(base64(bytes.subarray(at, Math.min(at + size, TOTAL))));
      var warm = Math.min(WARMUP, texts.length), warmBytes = 0;
      for (var w = 0; w < warm; ++w) warmBytes += Math.min(size, TOTAL - w * size);
      await begin(warmBytes);
      for (var v = 0; v < warm; ++v) await send(texts[v]);
      path = await begin(TOTAL);
      var last;
      var t = performance.now();
      for (var i = 0; i < texts.length; ++i) last = await send(texts[i]);
      var ms = performance.now() - t;
      results.push({ size: size, chunks: texts.length, ms: ms, last: last === undefined ? 'undefined' : last });
      texts = null;
    }
    report({ kind: kind, path: path, isolated: self.crossOriginIsolated === true, results: results });
  } catch (e) {
    report({ kind: kind, error: String(e) });
  }
})();
)JS");
}

struct Channel {
    std::string name;
    std::string kind;
    std::vector<std::string> argv;
    std::array<double, chunk_sizes.size()> seconds {}; // summed over rounds
    bool isolated { true };
};

void run_round(BenchService& service, e2e::Display const& display, Channel& channel, std::uint64_t total, int mib)
{
    service.reset();
    Program program(display, channel.argv);
    auto report = service.wait_report(std::chrono::seconds(120 + 2 * mib));
    if (!report)
        fail(channel.name + ": the page did not report\n" + program.err());
    auto const& body = report->body;
    if (!body.is_object() || body.value("kind", "") != channel.kind || !body.contains("results")
        || body["results"].size() != chunk_sizes.size())
        fail(channel.name + ": unexpected report " + body.dump().substr(0, 400) + "\n" + program.err());
    channel.isolated = channel.isolated && body.value("isolated", false);

    for (std::size_t s = 0; s < chunk_sizes.size(); ++s) {
        auto const& result = body["results"][s];
        auto const& last = result["last"];
        // The shell answers the byte count so far; the raw handler null.
        bool answered = channel.kind == "invoke" ? last.is_number_unsigned() && last.get<std::uint64_t>() == total
                                                 : last.is_null();
        if (!answered)
            fail(channel.name + ": the last chunk of " + std::to_string(chunk_sizes[s]) + " bytes answered "
                + last.dump());
        double seconds = result.value("ms", 0.0) / 1000.0;
        if (seconds <= 0)
            fail(channel.name + ": no time measured");
        channel.seconds[s] += seconds;
    }

    if (channel.kind == "invoke") {
        // The last download is on disk in the shell's own temporary folder.
        if (!body["path"].is_string())
            fail(channel.name + ": begin answered " + body["path"].dump());
        fs::path path = body["path"].get<std::string>();
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        if (ec || size != total)
            fail(channel.name + ": " + path.string() + " holds " + (ec ? ec.message() : std::to_string(size))
                + ", not " + std::to_string(total) + " bytes");
        fs::remove(path, ec);
    }
}

std::string size_name(std::uint64_t bytes)
{
    return bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MiB" : std::to_string(bytes / 1024) + " KiB";
}

} // namespace

int main(int argc, char** argv)
{
    enter_sandbox(argc, argv);
    int mib = int_option(argc, argv, "mib", "TAVIK_BENCH_MIB", 64);
    int rounds = int_option(argc, argv, "rounds", "TAVIK_BENCH_ROUNDS", 2);
    auto total = static_cast<std::uint64_t>(mib) * 1024 * 1024;

    BenchService service;
    // Cross-origin isolation gives the page WebKit's fine clock.
    service.page("/app/graph", transfer_page(total),
        { { "Cross-Origin-Opener-Policy", "same-origin" }, { "Cross-Origin-Embedder-Policy", "require-corp" } });
    e2e::Display display;

    std::vector<Channel> channels {
        { "shell updater", "invoke", { e2e::shell_executable().string() }, {}, true },
        { "raw channel", "raw", { minimal_window_executable().string(), e2e::panel_url(), "--raw" }, {}, true },
    };
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k)
            run_round(service, display, channels[static_cast<std::size_t>((r + k) % 2)], total, mib);
    }

    auto const& shell = channels[0];
    auto const& raw = channels[1];
    std::printf("installer transfer, %d MiB of raw bytes per chunk size as base64 chunks, %d rounds (MB/s of raw bytes)\n",
        mib, rounds);
    std::printf("%-10s %8s %14s %14s %8s\n", "chunk", "chunks", shell.name.c_str(), raw.name.c_str(), "ratio");
    for (std::size_t s = 0; s < chunk_sizes.size(); ++s) {
        double bytes = static_cast<double>(total) * rounds;
        double shell_rate = bytes / shell.seconds[s] / 1e6;
        double raw_rate = bytes / raw.seconds[s] / 1e6;
        auto chunks = (total + chunk_sizes[s] - 1) / chunk_sizes[s];
        std::printf("%-10s %8llu %14.1f %14.1f %8.2f\n", size_name(chunk_sizes[s]).c_str(),
            static_cast<unsigned long long>(chunks), shell_rate, raw_rate, shell_rate / raw_rate);
    }
    std::printf("(all rounds together; MB = 10^6 bytes; ratio: shell / raw, below 1 where the shell is slower)\n");
    if (!shell.isolated || !raw.isolated)
        std::printf("note: a page was not cross-origin isolated; its clock has 1 ms steps\n");
    return 0;
}
