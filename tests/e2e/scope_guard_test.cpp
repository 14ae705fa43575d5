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
    // launcher that stays (a bounced launcher page may report too, so the
    // rounds are awaited, and then a moment for any further one).
    auto get_paths = [&] {
        std::vector<std::string> paths;
        for (auto const& r : service.requests()) {
            if (r.method == "GET")
                paths.push_back(r.path);
        }
        return paths;
    };
    for (int i = 0; i < 200 && get_paths().size() < 8; ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1s);
    auto gets = get_paths();
    std::string const start = "/app/graph?standalone=1&sv=1.0.0.13";
    EXPECT_EQ(gets, (std::vector<std::string> { start, "/", start, "/", start, "/", start, "/" }));
    auto reports = service.reports();
    auto panels = std::count_if(reports.begin(), reports.end(), [](json const& r) { return r.value("kind", "") == "panel"; });
    EXPECT_EQ(panels, 4);
}

std::vector<std::string> gets(FakeService& service)
{
    std::vector<std::string> paths;
    for (auto const& r : service.requests()) {
        if (r.method == "GET")
            paths.push_back(r.path);
    }
    return paths;
}

std::string const start = "/app/graph?standalone=1&sv=1.0.0.13";

// Serves the start address; the n-th visit runs scripts[n - 1], later ones nothing.
void panel_visits(FakeService& service, std::vector<std::string> scripts)
{
    auto visits = std::make_shared<int>(0);
    service.route("/app/graph", [visits, scripts](Request const&, int&, std::string& body, std::string&) {
        int n = ++*visits;
        body = report_page("report({ kind: 'panel', n: " + std::to_string(n) + " });"
            + (n <= static_cast<int>(scripts.size()) ? scripts[static_cast<std::size_t>(n - 1)] : ""));
    });
}

// A sign-in route on the launcher is left alone; a page it sends the window
// to (its referrer is the launcher) goes back; a page the panel itself opens stays.
TEST(ScopeGuardTest, KeepParamsStayAndTheLauncherAsReferrerSendsBack)
{
    FakeService service;
    panel_visits(service, { "location = '/api/own';" });
    service.page("/api/own", report_page("report({ kind: 'own' }).then(function () { location = '/?ticket=abc'; });"));
    service.page("/", report_page("report({ kind: 'launcher', href: location.href })"
                                  ".then(function () { location = '/api/chosen'; });"));
    service.page("/api/chosen", report_page("report({ kind: 'chosen' });"));
    Display display;
    Shell shell(display);

    ASSERT_TRUE(service.wait_report([](json const& r) { return r.value("kind", "") == "panel" && r["n"] == 2; }))
        << shell.err();
    EXPECT_EQ(gets(service), (std::vector<std::string> { start, "/api/own", "/?ticket=abc", "/api/chosen", start }));
    auto launcher = service.wait_report([](json const& r) { return r.value("kind", "") == "launcher"; });
    ASSERT_TRUE(launcher);
    EXPECT_EQ((*launcher)["href"], "https://" + service_host() + "/?ticket=abc");
}

// When the bounce record cannot be used, the count travels in the address as
// kxb, and the guard stops at 2: a stored record that is not JSON, or a
// launcher page whose storage throws (an opaque, sandboxed document).
TEST(ScopeGuardTest, UnusableStorageCountsInTheAddress)
{
    for (bool sandboxed : { false, true }) {
        SCOPED_TRACE(sandboxed ? "storage throws" : "record is not JSON");
        FakeService service;
        panel_visits(service,
            { std::string(sandboxed ? "" : "sessionStorage.setItem('tavik.scope.bounce', 'not json'); ") + "location = '/';",
                "location = '/?kxb=1';", "location = '/?kxb=2';" });
        service.page("/", "<!doctype html><p>launcher</p>");
        if (sandboxed)
            service.header("/", "Content-Security-Policy", "sandbox allow-scripts");
        Display display;
        Shell shell(display);

        ASSERT_TRUE(service.wait_request([](Request const& r) { return r.path == "/?kxb=2"; })) << shell.err();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(gets(service),
            (std::vector<std::string> { start, "/", start + "&kxb=1", "/?kxb=1", start + "&kxb=2", "/?kxb=2" }));
    }
}

// A landing under 15 s after the latest return still stays; once 15 s have
// passed, counting starts again and the window goes back.
TEST(ScopeGuardTest, FifteenSecondsAfterTheLastReturnTheGuardReturnsAgain)
{
    FakeService service;
    panel_visits(service, { "location = '/';", "location = '/';", "location = '/';", "location = '/';" });
    auto launcher_visits = std::make_shared<int>(0);
    service.route("/", [launcher_visits](Request const&, int&, std::string& body, std::string&) {
        // The fourth landing stays; from there the user goes on.
        body = report_page(++*launcher_visits == 4 ? "setTimeout(function () { location = '/home'; }, 13000);" : "");
    });
    service.page("/home", report_page("setTimeout(function () { location = '/index.html'; }, 3000);"));
    service.page("/index.html", report_page(""));
    Display display;
    Shell shell(display);

    ASSERT_TRUE(service.wait_report([](json const& r) { return r.value("kind", "") == "panel" && r["n"] == 5; }, 45s))
        << shell.err();
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        expected.push_back(start);
        expected.push_back("/");
    }
    for (std::string path : { "/home", "/index.html", start.c_str() })
        expected.push_back(path);
    EXPECT_EQ(gets(service), expected);
}

} // namespace
} // namespace tavik::e2e
