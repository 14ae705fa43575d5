// The speech bridge in the real window: the page's speech messages reach
// the system's speech command.
#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

// Fake `which` and `spd-say` on PATH; spd-say writes its arguments, one per
// line, then "---". Without speech, `which` finds nothing.
struct SpeechTools {
    fs::path bin;
    fs::path log;

    SpeechTools(std::string const& name, bool available)
        : bin(sandbox().dir / (name + "-bin"))
        , log(sandbox().dir / (name + "-spd-say.log"))
    {
        fs::create_directories(bin);
        std::ofstream(bin / "which") << "#!/bin/sh\n" << (available ? "[ \"$1\" = spd-say ]\n" : "exit 1\n");
        std::ofstream(bin / "spd-say") << "#!/bin/sh\n{ for a in \"$@\"; do echo \"$a\"; done; echo ---; } >> "
                                       << log.string() << "\n";
        fs::permissions(bin / "which", fs::perms::owner_all);
        fs::permissions(bin / "spd-say", fs::perms::owner_all);
    }
    [[nodiscard]] std::map<std::string, std::optional<std::string>> env() const
    {
        return { { "PATH", bin.string() + ":" + std::string(std::getenv("PATH")) } };
    }
    [[nodiscard]] std::string spoken() const
    {
        std::ifstream in(log);
        return { std::istreambuf_iterator<char>(in), {} };
    }
};

TEST(SpeechTest, BridgeTurnsSpeakAndPingMessagesIntoSpeech)
{
    SpeechTools tools("speech", true);
    FakeService service;
    service.page("/app/graph", report_page(R"JS(
      window.addEventListener('message', function (e) {
        if (e.data && e.data.type === 'tavik.tts.pong') report({ kind: 'pong' });
      });
      window.postMessage({ type: 'tavik.tts.ping' }, '*');
      setTimeout(function () {
        window.postMessage({ type: 'tavik.tts.speak', text: '  salaam  ', lang: 'fa-IR', rate: 1.5 }, '*');
      }, 300);
    )JS"));
    Display display;
    Shell shell(display, {}, tools.env());

    ASSERT_TRUE(service.wait_report([](json const& r) { return r.value("kind", "") == "pong"; })) << shell.err();
    // The cancel, then the speaking command with the rate, the language part and the text.
    std::string expected = "-C\n---\n-r\n50\n-l\nfa\n--\nsalaam\n---\n";
    std::string seen;
    for (int i = 0; i < 200 && seen != expected; ++i) {
        std::this_thread::sleep_for(50ms);
        seen = tools.spoken();
    }
    EXPECT_EQ(seen, expected);
}

// A frame's page: pings its parent, speaks its name a moment later, and
// tells whether a pong came back. Beacons carry the report, so a page of any
// origin, an opaque one included, can send it.
std::string frame_page(std::string const& report_url)
{
    return "<!doctype html><script>\n"
           "var name = new URLSearchParams(location.search).get('name'), pong = false;\n"
           "function report(o) { navigator.sendBeacon('" + report_url + "', JSON.stringify(o)); }\n"
           R"JS(
window.addEventListener('message', function (e) { if (e.data && e.data.type === 'tavik.tts.pong') pong = true; });
var target = window.parent === window ? window : window.parent;
target.postMessage({ type: 'tavik.tts.ping' }, '*');
setTimeout(function () { target.postMessage({ type: 'tavik.tts.speak', text: 'from ' + name }, '*'); }, 500);
setTimeout(function () { report({ kind: 'frame', name: name, pong: pong, origin: String(window.origin) }); }, 2500);
</script>)JS";
}

// The bridge of the top frame judges each sub-frame's message by its origin:
// the maker's sub-domain is answered and spoken, a look-alike host and an
// opaque ("null") frame are not.
TEST(SpeechTest, SubFrameMessagesAreJudgedByTheirOrigin)
{
    SpeechTools tools("frames", true);
    FakeService service;
    auto const report_url = "https://" + service_host() + "/report";
    service.page("/frame", frame_page(report_url));
    std::string frames;
    for (auto const& [name, origin, sandboxed] : { std::tuple { "sub", "https://sub." + maker_domain(), false },
             std::tuple { "lookalike", "https://evil" + maker_domain(), false },
             std::tuple { "opaque", "https://" + service_host(), true } })
        frames += std::string("<iframe ") + (sandboxed ? "sandbox=\"allow-scripts\" " : "") + "src=\"" + origin
            + "/frame?name=" + name + "\"></iframe>";
    service.page("/app/graph", "<!doctype html><body>" + frames + "</body>");
    Display display;
    Shell shell(display, {}, tools.env());

    std::map<std::string, json> seen;
    for (auto const* name : { "sub", "lookalike", "opaque" }) {
        auto r = service.wait_report([&](json const& j) { return j.value("kind", "") == "frame" && j["name"] == name; });
        ASSERT_TRUE(r) << name << shell.err();
        seen[name] = *r;
    }
    EXPECT_EQ(seen["sub"]["pong"], true);
    EXPECT_EQ(seen["lookalike"]["pong"], false);
    EXPECT_EQ(seen["opaque"]["pong"], false);
    EXPECT_EQ(seen["opaque"]["origin"], "null");
    // Only the sub-domain's text reaches spd-say (each speak cancels first).
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(tools.spoken(), "-C\n---\n-r\n0\n-l\nfa\n--\nfrom sub\n---\n");
}

// A top-level page with an opaque origin talks to itself: its "null" message
// is trusted, and the pong goes out to any origin.
TEST(SpeechTest, OpaqueTopLevelPageGetsItsPong)
{
    SpeechTools tools("opaque", true);
    FakeService service;
    service.page("/app/graph", frame_page("https://" + service_host() + "/report"));
    service.header("/app/graph", "Content-Security-Policy", "sandbox allow-scripts");
    Display display;
    Shell shell(display, { "https://" + service_host() + "/app/graph?name=top" }, tools.env());

    auto r = service.wait_report([](json const& j) { return j.value("kind", "") == "frame"; });
    ASSERT_TRUE(r) << shell.err();
    EXPECT_EQ((*r)["origin"], "null");
    EXPECT_EQ((*r)["pong"], true) << shell.err();
}

// Without spd-say the ping stays unanswered and nothing is spoken.
TEST(SpeechTest, WithoutSpdSayNoPong)
{
    SpeechTools tools("none", false);
    FakeService service;
    service.page("/app/graph", frame_page("/report"));
    Display display;
    Shell shell(display, { "https://" + service_host() + "/app/graph?name=top" }, tools.env());

    auto r = service.wait_report([](json const& j) { return j.value("kind", "") == "frame"; });
    ASSERT_TRUE(r) << shell.err();
    EXPECT_EQ((*r)["pong"], false);
    EXPECT_EQ(tools.spoken(), "");
}

// The speech command starts as if from a terminal: no descriptor of the
// shell's, no signal ignored or blocked by the shell (a child that ignores
// SIGPIPE never ends when the reader of its pipe goes).
TEST(SpeechTest, SpeechCommandInheritsNoDescriptorOrSignalState)
{
    fs::path bin = sandbox().dir / "probe-bin";
    fs::path record = sandbox().dir / "probe.log";
    fs::create_directories(bin);
    std::ofstream(bin / "which") << "#!/bin/sh\n[ \"$1\" = spd-say ]\n";
    fs::permissions(bin / "which", fs::perms::owner_all);
    fs::copy_file(TAVIK_CHILD_PROBE, bin / "spd-say");
    FakeService service;
    service.page("/app/graph", report_page(R"JS(
      window.postMessage({ type: 'tavik.tts.speak', text: 'salaam' }, '*');
    )JS"));
    Display display;
    Shell shell(display, {},
        { { "PATH", bin.string() + ":" + std::string(std::getenv("PATH")) }, { "TAVIK_PROBE_RECORD", record.string() } });

    // The cancel (waited for) and the speaking command (not waited for).
    std::string seen;
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(record);
        seen.assign(std::istreambuf_iterator<char>(in), {});
        if (std::count(seen.begin(), seen.end(), '-') >= 6)
            break;
    }
    EXPECT_EQ(seen, "ignored\nblocked\n---\nignored\nblocked\n---\n") << shell.err();
}

} // namespace
} // namespace tavik::e2e
