// The speech bridge in the real window: the page's speech messages reach
// the system's speech command.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

TEST(SpeechTest, BridgeTurnsSpeakAndPingMessagesIntoSpeech)
{
    // Fake `which` and `spd-say` on PATH; spd-say writes its arguments, one per line.
    auto bin = sandbox().dir / "speech-bin";
    auto log = sandbox().dir / "spd-say.log";
    fs::create_directories(bin);
    {
        std::ofstream which(bin / "which");
        which << "#!/bin/sh\n[ \"$1\" = spd-say ]\n";
        std::ofstream say(bin / "spd-say");
        say << "#!/bin/sh\n{ for a in \"$@\"; do echo \"$a\"; done; echo ---; } >> " << log.string() << "\n";
    }
    fs::permissions(bin / "which", fs::perms::owner_all);
    fs::permissions(bin / "spd-say", fs::perms::owner_all);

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
    Shell shell(display, {}, { { "PATH", bin.string() + ":" + std::string(std::getenv("PATH")) } });

    ASSERT_TRUE(service.wait_report([](json const& r) { return r.value("kind", "") == "pong"; })) << shell.err();
    // The cancel, then the speaking command with the rate, the language part and the text.
    std::string expected = "-C\n---\n-r\n50\n-l\nfa\n--\nsalaam\n---\n";
    std::string seen;
    for (int i = 0; i < 200 && seen != expected; ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(log);
        seen.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace tavik::e2e
