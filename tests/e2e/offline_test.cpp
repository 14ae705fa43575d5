// The offline page: a failed top-level load of the main window shows it,
// and its retry goes back to the start address.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

std::string const loaded_page = report_page("report({ kind: 'loaded', href: location.href });");

bool loaded(json const& r) { return r.is_object() && r.value("kind", "") == "loaded"; }

std::size_t count_gets(FakeService& service, std::string const& path)
{
    std::size_t n = 0;
    for (auto const& r : service.requests())
        n += r.method == "GET" && (r.path == path || r.path.starts_with(path + "?"));
    return n;
}

TEST(OfflineTest, FailedFirstLoadShowsOfflinePageWhoseRetryLoadsTheStartAddress)
{
    FakeService service;
    service.page("/app/graph", loaded_page);
    // Every connection to 9443 is closed until the test serves there.
    service.drop_connections(9443);
    std::string start = "https://" + service_host() + ":9443/app/graph?standalone=1&sv=1.0.0.13";
    Display display;
    Shell shell(display, { start });

    ASSERT_TRUE(service.wait_dropped(1)) << shell.err();
    // The offline page retries after 10 s; by then the service is back.
    std::this_thread::sleep_for(2s);
    display.screenshot("offline-page-first-load.png");
    EXPECT_TRUE(service.reports().empty());
    service.serve_on(9443);

    auto report = service.wait_report(loaded, 20s);
    ASSERT_TRUE(report) << shell.err();
    // The address arrives as it was given, "&" and all.
    EXPECT_EQ((*report)["href"], start);
    display.screenshot("offline-page-retried.png");
}

TEST(OfflineTest, LaterFailedLoadRetriesTheStartAddressNotTheFailedOne)
{
    FakeService service;
    std::string dead = "https://" + service_host() + ":9444/app/graph/dead";
    int served = 0;
    service.route("/app/graph", [&](Request const&, int&, std::string& body, std::string&) {
        // The first visit goes on to an address where nothing listens.
        body = ++served == 1 ? report_page("report({ kind: 'first' }).then(function () { location.href = '" + dead
                                    + "'; });")
                             : loaded_page;
    });
    Display display;
    Shell shell(display);

    ASSERT_TRUE(service.wait_report([](json const& r) { return r.value("kind", "") == "first"; })) << shell.err();
    std::this_thread::sleep_for(2s);
    display.screenshot("offline-page-later-load.png");
    auto report = service.wait_report(loaded, 25s);
    ASSERT_TRUE(report) << shell.err();
    EXPECT_EQ((*report)["href"], panel_url());
    EXPECT_EQ(count_gets(service, "/app/graph"), 2u);
}

} // namespace
} // namespace tavik::e2e
