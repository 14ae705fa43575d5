// The scope guard in the real window: a landing on the launcher goes back to
// the start address, three times in a row at most.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

TEST(ScopeGuardTest, LauncherLandingReturnsToStartAddressThreeTimes)
{
    FakeService service;
    service.page("/app/graph", report_page("report({ kind: 'panel' }).then(function () { location = '/'; });"));
    service.page("/", report_page("report({ kind: 'launcher', href: location.href });"));
    Display display;
    Shell shell(display);

    auto launcher = service.wait_report([](json const& r) { return r.value("kind", "") == "launcher"; });
    ASSERT_TRUE(launcher) << shell.err();
    EXPECT_EQ((*launcher)["href"], "https://" + service_host() + "/");

    // The start address, then three rounds of launcher and return, then the
    // launcher that stays.
    std::vector<std::string> gets;
    for (auto const& r : service.requests()) {
        if (r.method == "GET")
            gets.push_back(r.path);
    }
    std::string const start = "/app/graph?standalone=1&sv=1.0.0.13";
    EXPECT_EQ(gets, (std::vector<std::string> { start, "/", start, "/", start, "/", start, "/" }));
    auto reports = service.reports();
    auto panels = std::count_if(reports.begin(), reports.end(), [](json const& r) { return r.value("kind", "") == "panel"; });
    EXPECT_EQ(panels, 4);
}

} // namespace
} // namespace tavik::e2e
