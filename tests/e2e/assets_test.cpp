// The application's own pages in the real window: a key that is not in the
// asset table is answered as not found, which is no reason for the offline
// page.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

TEST(AssetsTest, UnknownKeyIsNotFoundWithoutOfflinePageOrRetry)
{
    FakeService service;
    service.page("/app/graph",
        report_page("report({ kind: 'first' }).then(function () { location.href = 'tavik://localhost/missing.html'; });"));
    Display display;
    Shell shell(display);

    ASSERT_TRUE(service.wait_report([](json const& r) { return r.value("kind", "") == "first"; })) << shell.err();
    // The offline page would load the start address again after 10 s.
    std::this_thread::sleep_for(13s);
    display.screenshot("asset-not-found.png");
    std::size_t gets = 0;
    for (auto const& r : service.requests())
        gets += r.method == "GET" && r.path.starts_with("/app/graph");
    EXPECT_EQ(gets, 1u) << shell.err();
}

} // namespace
} // namespace tavik::e2e
