// Tests of the own-page test, the gates built on it and the refusals of the
// second-instance command (its start of a process is covered end to end).
#include "src/commands/own_page.h"

#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/fakes/fake_window.h"
#include "tests/unit/shell/dispatch_support.h"

namespace tavik::shell {
namespace {

using fakes::FakeWindow;
using testing_support::error_of;
using testing_support::panel_host_address;
using testing_support::service_host;
using testing_support::upper;

struct OwnCase {
    std::string name;
    std::string label;
    std::optional<std::string> sender; // the sending document's address
    bool own;
};
void PrintTo(OwnCase const& c, std::ostream* out) { *out << c.name; }

class IsOwnPageTest : public testing::TestWithParam<OwnCase> { };

// The document a call came from, as the channel reads its address.
webview::PageContext sent_from(std::string const& address)
{
    webview::PageContext page;
    if (address.starts_with("tavik:"))
        page.kind = webview::PageContext::Kind::Local;
    else if (auto parsed = url::parse(address))
        page.address = std::move(*parsed);
    return page;
}

TEST_P(IsOwnPageTest, MatchesTable)
{
    auto const& c = GetParam();
    FakeWindow window(c.label);
    EXPECT_EQ(is_own_page(window, sent_from(c.sender.value_or(""))), c.own);
}

std::vector<OwnCase> own_cases()
{
    return {
        { "panel_page", "main", panel_host_address("/app/graph?standalone=1"), true },
        { "other_port", "main", "https://" + service_host + ":8443/app/graph", true },
        { "other_path_and_fragment", "main", panel_host_address("/x/y#z"), true },
        { "upper_case_scheme_and_host", "main", "HTTPS://" + upper(service_host) + "/", true },
        { "other_label", "tavik-game", panel_host_address(), false },
        { "label_case_differs", "Main", panel_host_address(), false },
        { "http", "main", "http://" + service_host + "/app/graph", false },
        { "other_host", "main", "https://other.example/app/graph", false },
        { "sub_domain", "main", "https://sub." + service_host + "/", false },
        { "local_page", "main", "tavik://localhost/index.html", false },
        { "unparsable", "main", "not an address", false },
        { "no_sender_address", "main", std::nullopt, false },
    };
}

INSTANTIATE_TEST_SUITE_P(Shell, IsOwnPageTest, testing::ValuesIn(own_cases()),
    [](auto const& test) { return test.param.name; });

// A call is judged by the document that sent it, whatever the window shows.
TEST(OwnPageTest, JudgesTheSendingDocument)
{
    FakeWindow window("main", panel_host_address());
    EXPECT_TRUE(is_own_page(window, sent_from(panel_host_address())));
    EXPECT_FALSE(is_own_page(window, sent_from("https://other.example/app/graph")));
    webview::PageContext local;
    local.kind = webview::PageContext::Kind::Local;
    EXPECT_FALSE(is_own_page(window, local));
    window.set_current_url("https://other.example/");
    EXPECT_TRUE(is_own_page(window, sent_from(panel_host_address())));
}

TEST(GateTest, ShowsOnlyTheOwnPage)
{
    FakeWindow own("main", panel_host_address());
    auto shown = gate_show(own, sent_from(panel_host_address()));
    ASSERT_TRUE(shown.has_value()) << shown.error();
    EXPECT_EQ(*shown, nlohmann::json(nullptr));
    EXPECT_EQ(own.calls(), std::vector<std::string> { "show" });

    FakeWindow foreign("tavik-game", panel_host_address());
    EXPECT_EQ(error_of(gate_show(foreign, sent_from(panel_host_address()))), "gate: not the application's own page");
    EXPECT_TRUE(foreign.calls().empty());

    FakeWindow failing("main", panel_host_address());
    failing.fail("show", "window is closed");
    EXPECT_EQ(error_of(gate_show(failing, sent_from(panel_host_address()))), "window is closed");
}

TEST(AppReadyTest, AnswersNullOnTheOwnPageAndChangesNothing)
{
    FakeWindow own("main", panel_host_address());
    auto ready = app_ready(own, sent_from(panel_host_address()));
    ASSERT_TRUE(ready.has_value()) << ready.error();
    EXPECT_EQ(*ready, nlohmann::json(nullptr));
    EXPECT_TRUE(own.calls().empty());

    FakeWindow http("main", "http://" + service_host + "/");
    EXPECT_EQ(error_of(app_ready(http, sent_from("http://" + service_host + "/"))), "ready: not the application's own page");
}

TEST(OpenAppWindowTest, RefusesBeforeStartingAnything)
{
    struct Case {
        std::string url;
        std::string error;
    };
    std::vector<Case> const cases {
        { "not an address", "bad address" },
        { "/app/graph", "bad address" },
        { "", "bad address" },
        { "http://" + service_host + "/app/graph", "foreign host refused" },
        { "https://other.example/app/graph", "foreign host refused" },
        { "https://sub." + service_host + "/", "foreign host refused" },
        { "file:///etc/passwd", "foreign host refused" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(error_of(open_app_window(c.url)), c.error);
    }
}

} // namespace
} // namespace tavik::shell
