// Round trip of one trivial synchronous command through the page API in the
// shell's main window (key and access check, dispatcher, own-page check,
// answer null) against the bare script-message-with-reply channel of a
// minimal WebKitGTK window whose handler answers at once. Each page makes
// sequential calls and times each with performance.now(); the page is
// cross-origin isolated, which gives WebKit's fine clock (20 µs steps, not
// 1 ms). A second untimed run of as many calls gives the mean per call below
// that step.
//
//   bench_shell_invoke [--calls=N] [--rounds=R]
//       (or TAVIK_BENCH_CALLS, TAVIK_BENCH_ROUNDS; default 3000 calls, 5 rounds)
#include <cstdio>
#include <string>
#include <vector>

#include "bench/shell/bench_support.h"

using namespace tavik;
using namespace tavik::bench;

namespace {

// One page for both programs: it takes the shell's page API when present,
// else the raw handler. The raw message has the shape of an invoke message.
std::string timing_page(int calls, int warmup)
{
    return e2e::report_page(R"JS(
(async function () {
  var CALLS = )JS" + std::to_string(calls)
        + ", WARMUP = " + std::to_string(warmup) + R"JS(;
  var kind, call;
  if (window.__TAVIK_SHELL__) {
    kind = 'invoke';
    var invoke = window.__TAVIK_SHELL__.core.invoke;
    call = function () { return invoke('tavik_app_ready', {}); };
  } else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.raw) {
    kind = 'raw';
    var raw = window.webkit.messageHandlers.raw;
    var message = { key: '00000000000000000000000000000000', cmd: 'tavik_app_ready', args: {} };
    call = function () { return raw.postMessage(message); };
  } else {
    report({ kind: 'none' });
    return;
  }
  var first;
  try { first = await call(); } catch (e) { report({ kind: kind, error: String(e) }); return; }
  for (var i = 0; i < WARMUP; ++i) await call();
  var times = new Array(CALLS);
  for (var j = 0; j < CALLS; ++j) {
    var t = performance.now();
    await call();
    times[j] = performance.now() - t;
  }
  var start = performance.now();
  for (var k = 0; k < CALLS; ++k) await call();
  var mean = (performance.now() - start) / CALLS;
  report({ kind: kind, first: first === undefined ? 'undefined' : first,
    isolated: self.crossOriginIsolated === true, times: times, mean: mean });
})();
)JS");
}

struct Channel {
    std::string name;
    std::string kind;
    std::vector<std::string> argv;
    std::vector<double> us;
    std::vector<double> mean_us; // one per round
    bool isolated { true };
};

void run_round(BenchService& service, e2e::Display const& display, Channel& channel)
{
    service.reset();
    Program program(display, channel.argv);
    auto report = service.wait_report(120s);
    if (!report)
        fail(channel.name + ": the page did not report\n" + program.err());
    auto const& body = report->body;
    if (!body.is_object() || body.value("kind", "") != channel.kind || !body.contains("times"))
        fail(channel.name + ": unexpected report " + body.dump().substr(0, 400) + "\n" + program.err());
    if (!body["first"].is_null())
        fail(channel.name + ": the call answered " + body["first"].dump() + ", not null");
    channel.isolated = channel.isolated && body.value("isolated", false);
    for (auto const& t : body["times"])
        channel.us.push_back(t.get<double>() * 1000.0);
    channel.mean_us.push_back(body.value("mean", 0.0) * 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    enter_sandbox(argc, argv);
    int calls = int_option(argc, argv, "calls", "TAVIK_BENCH_CALLS", 3000);
    int rounds = int_option(argc, argv, "rounds", "TAVIK_BENCH_ROUNDS", 5);

    BenchService service;
    service.page("/app/graph", timing_page(calls, 200),
        { { "Cross-Origin-Opener-Policy", "same-origin" }, { "Cross-Origin-Embedder-Policy", "require-corp" } });
    e2e::Display display;

    std::vector<Channel> channels {
        { "shell invoke", "invoke", { e2e::shell_executable().string() }, {}, {}, true },
        { "raw channel", "raw", { minimal_window_executable().string(), e2e::panel_url(), "--raw" }, {}, {}, true },
    };
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k)
            run_round(service, display, channels[static_cast<std::size_t>((r + k) % 2)]);
    }

    auto const& shell = channels[0];
    auto const& raw = channels[1];
    std::printf("invoke round trip, %d rounds x %d sequential calls per channel (µs)\n", rounds, calls);
    std::printf("%-16s %10s %10s %10s %10s\n", "", "median", "p99", "p99.9", "mean");
    for (auto const* c : { &shell, &raw })
        std::printf("%-16s %10.1f %10.1f %10.1f %10.1f\n", c->name.c_str(), median(c->us), percentile(c->us, 0.99),
            percentile(c->us, 0.999), median(c->mean_us));
    std::printf("%-16s %10.2f %10.2f %10.2f %10.2f\n", "ratio", median(shell.us) / median(raw.us),
        percentile(shell.us, 0.99) / percentile(raw.us, 0.99), percentile(shell.us, 0.999) / percentile(raw.us, 0.999),
        median(shell.mean_us) / median(raw.mean_us));
    std::printf("(median, p99, p99.9: per call, clock steps of 20 µs; mean: loop of %d calls, median over rounds)\n",
        calls);
    if (!shell.isolated || !raw.isolated)
        std::printf("note: a page was not cross-origin isolated; its clock has 1 ms steps\n");
    return 0;
}
