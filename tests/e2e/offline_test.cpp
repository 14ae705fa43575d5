// The offline page: a failed top-level load of the main window shows it,
// and its retry goes back to the start address.
#include <algorithm>
#include <cctype>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/support/https_server.h"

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

std::string const status_prefix = "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error ";

// Copies the window's text until it holds every one of `parts` (the page may
// still be loading at first); answers the last text.
std::string wait_copied(Display const& display, std::vector<std::string> const& parts,
    std::string const& title = "Graph Database")
{
    std::string text;
    auto complete = [&] {
        return std::all_of(parts.begin(), parts.end(), [&](auto const& p) { return text.find(p) != std::string::npos; });
    };
    auto const until = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < until) {
        text = display.copied_text(title);
        if (complete())
            break;
        std::this_thread::sleep_for(300ms);
    }
    return text;
}

struct StatusCase {
    std::string name;
    std::string start;    // "" for the panel address
    std::string go_to;    // where the panel page goes: "", an address, or "untrusted"
    int status;
    bool persian { false }; // under a Persian locale
};
void PrintTo(StatusCase const& c, std::ostream* out) { *out << c.name; }

class OfflineStatusTest : public testing::TestWithParam<StatusCase> { };

// What the user sees: the page with the web error status of the failure.
TEST_P(OfflineStatusTest, ShowsTheStatusOfTheFailure)
{
    auto const& c = GetParam();
    FakeService service;
    // A server whose certificate comes from a CA nobody here trusts.
    test::LoopbackHttpsServer untrusted;
    untrusted.start();
    auto go_to = c.go_to == "untrusted" ? untrusted.origin() + "/app/graph" : c.go_to;
    service.page("/app/graph", report_page(go_to.empty() ? "" : "location = '" + go_to + "';"));
    Display display;
    Shell shell(display, c.start.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.start },
        c.persian ? persian_locale() : std::map<std::string, std::optional<std::string>> {});

    auto const title = c.persian ? persian_title() : std::string("Graph Database");
    auto line = status_prefix + std::to_string(c.status);
    auto text = wait_copied(display, { line, title, "The Tavik server cannot be reached." }, title);
    // The heading is the window's title.
    EXPECT_NE(text.find(title + "\n"), std::string::npos) << text;
    display.screenshot("offline-" + c.name + "-" + std::to_string(::getpid()) + ".png");
    // The status line ends the page's text.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    EXPECT_TRUE(text.ends_with(line)) << text << shell.err() << "window manager: "
                                      << display.x_query({ "sh", "-c", "pgrep -a openbox; xprop -root _NET_CLIENT_LIST" })
                                      << "by name: " << display.x_query({ "xdotool", "search", "--name", title })
                                      << "openbox: " << display.window_manager_state();
    EXPECT_NE(text.find("The Tavik server cannot be reached."), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Offline, OfflineStatusTest,
    testing::Values(
        StatusCase { "refused_connection", "https://" + service_host() + ":9445/app/graph?standalone=1&sv=1.0.0.13", "", 12 },
        StatusCase { "unresolvable_host", "", "https://nowhere.invalid/", 13 },
        StatusCase { "untrusted_certificate", "", "untrusted", 5 },
        StatusCase { "refused_connection_persian", "https://" + service_host() + ":9445/app/graph", "", 12, true }),
    [](auto const& test) { return test.param.name; });

// A load that a newer one replaces shows nothing: the newer page stays.
TEST(OfflineTest, CancelledLoadShowsNothing)
{
    FakeService service;
    service.page("/app/graph", report_page("location = '/app/slow'; setTimeout(function () { location = '/app/other'; }, 300);"));
    service.route("/app/slow", [](Request const&, int&, std::string& body, std::string&) {
        std::this_thread::sleep_for(3s);
        body = "<!doctype html><p>slow</p>";
    });
    service.page("/app/other", report_page("report({ kind: 'other' });", "") + "<p>the other page</p>");
    Display display;
    Shell shell(display);

    ASSERT_TRUE(service.wait_report([](json const& r) { return r.value("kind", "") == "other"; })) << shell.err();
    std::this_thread::sleep_for(4s);
    auto text = wait_copied(display, { "the other page" });
    EXPECT_NE(text.find("the other page"), std::string::npos) << text;
    EXPECT_EQ(text.find("error"), std::string::npos) << text;
}

// The offline page goes back by itself every 10 s.
TEST(OfflineTest, RetriesAboutEveryTenSeconds)
{
    FakeService service;
    service.drop_connections(9443);
    Display display;
    Shell shell(display, { "https://" + service_host() + ":9443/app/graph?standalone=1&sv=1.0.0.13" });

    // Attempts are the bursts of dropped connections (the network layer may
    // try a connection more than once per load).
    std::vector<std::chrono::steady_clock::time_point> attempts;
    std::size_t seen = 0;
    auto const until = std::chrono::steady_clock::now() + 35s;
    while (attempts.size() < 3 && std::chrono::steady_clock::now() < until) {
        if (!service.wait_dropped(seen + 1, 100ms))
            continue;
        ++seen;
        auto now = std::chrono::steady_clock::now();
        if (attempts.empty() || now - attempts.back() > 2s)
            attempts.push_back(now);
    }
    ASSERT_EQ(attempts.size(), 3u) << shell.err();
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i] - attempts[i - 1]);
        EXPECT_GE(gap, 9500ms) << i;
        EXPECT_LE(gap, 12000ms) << i;
    }
}

} // namespace
} // namespace tavik::e2e
