// The updater in the real window: an installer handed over in chunks, the
// progress event, and the signature check before anything starts.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/support/signing_kit.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

TEST(UpdaterTest, ChunksArriveWithProgressAndAnUnsignedInstallerIsRefused)
{
    FakeService service;
    service.page("/app/graph", report_page(R"JS(
      var shell = window.__TAVIK_SHELL__;
      function fail(kind) { return function (e) { report({ kind: kind, error: e }); throw e; }; }
      shell.event.listen('tavik://update-progress', function (e) { report({ kind: 'progress', payload: e.payload }); })
        .then(function () { return shell.core.invoke('tavik_update_begin', { filename: '../x/Setup.EXE', total: 4 }); })
        .then(function (path) { report({ kind: 'begin', path: path });
                                return shell.core.invoke('tavik_update_chunk', { data: 'QUJDRA==' }); }, fail('begin'))
        .then(function (n) { report({ kind: 'chunk', received: n });
                             return shell.core.invoke('tavik_update_install', {}); }, fail('chunk'))
        .then(function (v) { report({ kind: 'install', value: v }); }, function (e) { report({ kind: 'install', error: e }); });
    )JS"));
    Display display;
    Shell shell(display);

    auto begin = service.wait_report([](json const& r) { return r.value("kind", "") == "begin"; });
    ASSERT_TRUE(begin) << shell.err();
    std::string path = (*begin)["path"];
    EXPECT_TRUE(path.ends_with("/tavik-update/Setup.EXE")) << path;
    auto chunk = service.wait_report([](json const& r) { return r.value("kind", "") == "chunk"; });
    ASSERT_TRUE(chunk);
    EXPECT_EQ((*chunk)["received"], 4);
    auto progress = service.wait_report([](json const& r) { return r.value("kind", "") == "progress"; });
    ASSERT_TRUE(progress);
    EXPECT_EQ((*progress)["payload"], (json { { "received", 4 }, { "total", 4 }, { "percent", 100 } }));
    auto install = service.wait_report([](json const& r) { return r.value("kind", "") == "install"; });
    ASSERT_TRUE(install);
    EXPECT_TRUE((*install)["error"].get<std::string>().starts_with("installer signature refused")) << install->dump();

    // The file stays, with the bytes as sent, and the shell keeps running.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "ABCD");
    EXPECT_FALSE(shell.wait(1s));
}

// The page fetches the installer as base64 text and hands it over in parts.
std::string const install_page = report_page(R"JS(
  var shell = window.__TAVIK_SHELL__;
  var name = new URLSearchParams(location.search).get('name');
  (async function () {
    var data = await (await fetch('/installer')).text();
    var total = Number(await (await fetch('/installer-size')).text());
    try {
      await shell.core.invoke('tavik_update_begin', { filename: name, total: total });
      for (var at = 0; at < data.length; at += 65536)
        await shell.core.invoke('tavik_update_chunk', { data: data.slice(at, at + 65536) });
      var path = await shell.core.invoke('tavik_update_install', {});
      report({ kind: 'install', path: path });
    } catch (e) {
      report({ kind: 'install', error: String(e) });
    }
  })();
)JS");

struct RoadCase {
    std::string name;
    std::string file;
    enum { Pe, Deb, AppImage } form;
    bool by_publisher;
};
void PrintTo(RoadCase const& c, std::ostream* out) { *out << c.name; }

class InstallerRoadTest : public testing::TestWithParam<RoadCase> { };

// A shell that trusts the test's own CA and keyring receives the installer
// from its page; a rightly signed one is started and the shell leaves with 0
// about 0.9 s later, a wrongly signed one is refused and the shell stays.
TEST_P(InstallerRoadTest, SignedInstallerStartsAndTheShellLeaves)
{
    auto const& c = GetParam();
    fs::create_directories(sandbox().dir / "kit");
    test::SigningKit kit(sandbox().dir / "kit");
    using Key = test::SigningKit::Key;
    using Cert = test::SigningKit::Cert;
    fs::path installer;
    switch (c.form) {
    case RoadCase::Pe:
        installer = kit.signed_pe(c.file, c.by_publisher ? Cert::Publisher : Cert::OtherCa);
        break;
    case RoadCase::Deb:
        installer = kit.deb(c.file, c.by_publisher ? Key::Publisher : Key::Mallory);
        break;
    case RoadCase::AppImage:
        installer = kit.appimage(c.file, c.by_publisher ? Key::Publisher : Key::Stranger);
        break;
    }
    auto bytes = test::read_bytes(installer);

    // The openers record how they were started, as the stand-in AppImage does.
    auto bin = sandbox().dir / "openers";
    auto record = sandbox().dir / "started";
    fs::create_directories(bin);
    for (auto const* tool : { "xdg-open", "cmd" }) {
        std::ofstream(bin / tool) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TAVIK_FAKE_RECORD.part\" && "
                                     "mv \"$TAVIK_FAKE_RECORD.part\" \"$TAVIK_FAKE_RECORD\"\n";
        fs::permissions(bin / tool, fs::perms::owner_all);
    }

    FakeService service;
    service.page("/app/graph", install_page);
    service.route("/installer", [&](Request const&, int&, std::string& body, std::string& type) {
        body = test::encode_base64(bytes);
        type = "text/plain";
    });
    service.route("/installer-size", [&](Request const&, int&, std::string& body, std::string& type) {
        body = std::to_string(bytes.size());
        type = "text/plain";
    });
    Display display;
    Shell shell(display, { "https://" + service_host() + "/app/graph?name=" + c.file },
        { { "PATH", bin.string() + ":" + std::getenv("PATH") }, { "TAVIK_FAKE_RECORD", record.string() },
            { "TAVIK_TEST_UPDATE_CA", kit.ca().string() }, { "TAVIK_TEST_UPDATE_KEYRING", kit.keyring().string() } },
        test_anchors_shell_executable());

    auto install = service.wait_report([](json const& r) { return r.value("kind", "") == "install"; }, 40s);
    ASSERT_TRUE(install) << shell.err();
    if (!c.by_publisher) {
        EXPECT_TRUE(install->value("error", "").starts_with("installer signature refused")) << install->dump();
        EXPECT_FALSE(shell.wait(1500ms)) << "the shell stays";
        EXPECT_FALSE(fs::exists(record)) << "nothing started";
        return;
    }
    ASSERT_TRUE(install->contains("path")) << install->dump() << shell.err();
    std::string path = (*install)["path"];
    EXPECT_TRUE(path.ends_with("/tavik-update/" + c.file)) << path;

    auto started_at = std::chrono::steady_clock::now();
    for (int i = 0; i < 500 && !fs::exists(record); ++i) {
        std::this_thread::sleep_for(10ms);
        started_at = std::chrono::steady_clock::now();
    }
    ASSERT_TRUE(fs::exists(record)) << shell.err();
    auto code = shell.wait(10s);
    auto left_after = std::chrono::steady_clock::now() - started_at;
    ASSERT_TRUE(code) << "the shell did not leave";
    EXPECT_EQ(*code, 0) << shell.err();
    EXPECT_GE(left_after, 700ms);
    EXPECT_LE(left_after, 2500ms);

    std::ifstream in(record);
    std::vector<std::string> argv;
    for (std::string line; std::getline(in, line);)
        argv.push_back(line);
    // The installer gets the checked copy, in a private folder beside the download.
    fs::path started = argv.empty() ? fs::path() : fs::path(c.form == RoadCase::Pe && argv.size() > 4 ? argv[4] : argv.back());
    EXPECT_EQ(started.filename(), c.file);
    EXPECT_EQ(started.parent_path().parent_path(), fs::path(path).parent_path());
    EXPECT_TRUE(started.parent_path().filename().string().starts_with(".started-")) << started;
    switch (c.form) {
    case RoadCase::Pe:
        EXPECT_EQ(argv,
            (std::vector<std::string> { (bin / "cmd").string(), "/C", "start", "", started.string(), "/S", "/UPDATE", "/R" }));
        break;
    case RoadCase::Deb:
        EXPECT_EQ(argv, (std::vector<std::string> { (bin / "xdg-open").string(), started.string() }));
        break;
    case RoadCase::AppImage:
        EXPECT_EQ(argv, (std::vector<std::string> { started.string() }));
        break;
    }
    // What was started is what the page sent.
    EXPECT_EQ(test::read_bytes(started), bytes);
}

INSTANTIATE_TEST_SUITE_P(Updater, InstallerRoadTest,
    testing::Values(RoadCase { "signed_deb", "tavik-graph.deb", RoadCase::Deb, true },
        RoadCase { "signed_appimage", "Tavik-graph.AppImage", RoadCase::AppImage, true },
        RoadCase { "signed_exe", "Setup.exe", RoadCase::Pe, true },
        RoadCase { "deb_by_another_key", "tavik-graph.deb", RoadCase::Deb, false },
        RoadCase { "appimage_by_an_untrusted_key", "Tavik-graph.AppImage", RoadCase::AppImage, false },
        RoadCase { "exe_from_another_ca", "Setup.exe", RoadCase::Pe, false }),
    [](auto const& test) { return test.param.name; });

} // namespace
} // namespace tavik::e2e
