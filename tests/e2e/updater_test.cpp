// The updater in the real window: an installer handed over in chunks, the
// progress event, and the signature check before anything starts.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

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

} // namespace
} // namespace tavik::e2e
