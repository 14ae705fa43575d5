// Tests of the window commands against a recording window and application.
#include "src/commands/window_ctl.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "platform/url/url.h"
#include "src/start_url.h"
#include "tests/support/fakes/fake_app.h"
#include "tests/unit/shell/dispatch_support.h"
#include "web/init_script.h"

namespace tavik::shell {
namespace {

using fakes::FakeApp;
using fakes::FakeWindow;
using testing_support::error_of;
using testing_support::panel_host_address;
using testing_support::service_host;
using Calls = std::vector<std::string>;

struct CtlCase {
    std::string name;
    std::string op;
    std::optional<double> width, height;
    std::map<std::string, std::string> failures; // operation -> its error
    Calls calls;
    std::optional<std::string> error; // none: answers null
};
void PrintTo(CtlCase const& c, std::ostream* out) { *out << c.name; }

class WindowCtlTest : public testing::TestWithParam<CtlCase> { };

TEST_P(WindowCtlTest, MatchesTable)
{
    auto const& c = GetParam();
    FakeWindow window("main");
    for (auto const& [op, error] : c.failures)
        window.fail(op, error);
    auto answer = window_ctl(window, c.op, c.width, c.height);
    if (c.error) {
        EXPECT_EQ(error_of(answer), *c.error);
    } else {
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, nlohmann::json(nullptr));
    }
    EXPECT_EQ(window.calls(), c.calls);
}

Calls sized(std::string size)
{
    return { "set_fullscreen false", "unmaximize", "set_inner_size " + size, "center " + size };
}

std::string const unknown = "tavik_window_ctl: unknown op";

INSTANTIATE_TEST_SUITE_P(Shell, WindowCtlTest,
    testing::Values(CtlCase { "size_default", "size", {}, {}, {}, sized("1280x800"), {} },
        CtlCase { "size_given", "size", 1000.5, 700, {}, sized("1000.5x700"), {} },
        CtlCase { "width_below_range", "size", 100, {}, {}, sized("320x800"), {} },
        CtlCase { "width_above_range", "size", 10000, {}, {}, sized("7680x800"), {} },
        CtlCase { "height_below_range", "size", {}, 100, {}, sized("1280x240"), {} },
        CtlCase { "height_above_range", "size", {}, 5000, {}, sized("1280x4320"), {} },
        CtlCase { "size_range_ends_kept", "size", 320, 4320, {}, sized("320x4320"), {} },
        CtlCase { "size_fails_with_set_size", "size", {}, {}, { { "set_inner_size", "too big" } },
            { "set_fullscreen false", "unmaximize", "set_inner_size 1280x800" }, "too big" },
        CtlCase { "size_ignores_other_failures", "size", {}, {},
            { { "set_fullscreen", "f" }, { "unmaximize", "u" }, { "center", "c" } }, sized("1280x800"), {} },
        CtlCase { "close", "close", {}, {}, {}, { "close" }, {} },
        CtlCase { "close_fails", "close", {}, {}, { { "close", "closed" } }, { "close" }, "closed" },
        CtlCase { "front", "front", 5, 5, {}, { "show", "focus" }, {} },
        CtlCase { "front_ignores_show_failure", "front", {}, {}, { { "show", "s" } }, { "show", "focus" }, {} },
        CtlCase { "front_fails_with_focus", "front", {}, {}, { { "focus", "no focus" } }, { "show", "focus" },
            "no focus" },
        CtlCase { "framed", "framed", {}, {}, {}, { "set_decorations true" }, {} },
        CtlCase { "frameless", "frameless", {}, {}, {}, { "set_decorations false" }, {} },
        CtlCase { "frameless_fails", "frameless", {}, {}, { { "set_decorations", "d" } },
            { "set_decorations false" }, "d" },
        CtlCase { "maximize", "maximize", {}, {}, {}, { "maximize" }, {} },
        CtlCase { "maximize_fails", "maximize", {}, {}, { { "maximize", "m" } }, { "maximize" }, "m" },
        CtlCase { "fullscreen", "fullscreen", {}, {}, {}, { "set_fullscreen true" }, {} },
        CtlCase { "fullscreen_fails", "fullscreen", {}, {}, { { "set_fullscreen", "fs" } },
            { "set_fullscreen true" }, "fs" },
        CtlCase { "case_differs", "Size", {}, {}, {}, {}, unknown },
        CtlCase { "empty_op", "", {}, {}, {}, {}, unknown },
        CtlCase { "minimize_is_no_op", "minimize", {}, {}, {}, {}, unknown },
        CtlCase { "unmaximize_is_no_op", "unmaximize", {}, {}, {}, {}, unknown },
        CtlCase { "trailing_blank", "close ", {}, {}, {}, {}, unknown }),
    [](auto const& test) { return test.param.name; });

TEST(WindowLabelTest, KeepsAllowedAsciiUpTo48)
{
    std::string const sixty = "abcdefghijABCDEFGHIJ0123456789_-_-_-_-_-abcdefghijklmnopqrst";
    ASSERT_EQ(sixty.size(), 60u);
    struct Case {
        std::string name;
        std::optional<std::string> label;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "absent", {}, "tavik-game" },
        { "empty", "", "tavik-game" },
        { "kept_as_is", "Game_1-a", "Game_1-a" },
        { "blanks_and_punctuation_dropped", " my game!.v2 (beta)", "mygamev2beta" },
        { "non_ascii_dropped", "b\u00e4ttle-\u06f1\u0661-x", "bttle--x" },
        { "only_dropped_characters", " !@#\u00e4\u06a9", "tavik-game" },
        { "sixty_cut_to_48", sixty, sixty.substr(0, 48) },
        { "cut_counts_kept_characters", "  " + sixty, sixty.substr(0, 48) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window_label(c.label), c.expected);
    }
}

OpenWindowArgs address_only(std::string url)
{
    OpenWindowArgs args;
    args.url = std::move(url);
    return args;
}

class OpenWindowTest : public testing::Test {
protected:
    FakeApp app;
};

TEST_F(OpenWindowTest, RefusesAddressesOffThePanelHost)
{
    struct Case {
        std::string url;
        std::string error;
    };
    std::string const foreign = "tavik_open_window: foreign host refused";
    std::string const bad = "tavik_open_window: bad address";
    std::vector<Case> const cases {
        { "http://" + service_host + "/app/graph", foreign },
        { "https://other.example/app/graph", foreign },
        { "https://sub." + service_host + "/app/graph", foreign },
        { "https://" + service_host + ".evil.example/", foreign },
        { "wss://" + service_host + "/", foreign },
        { "/app/graph", bad },
        { "", bad },
        { "https://", bad },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(error_of(open_window(app, address_only(c.url))), c.error);
    }
    EXPECT_TRUE(app.builds().empty());
    EXPECT_TRUE(app.lookups().empty());
}

TEST_F(OpenWindowTest, ExistingLabelIsOnlyShownAndFocused)
{
    auto existing = std::make_shared<FakeWindow>("duel-7", panel_host_address("/game"));
    app.add_window(existing);
    auto answer = open_window(app,
        { .url = panel_host_address("/other"), .width = 300, .height = 200, .label = "duel-7 !", .title = "t" });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(existing->calls(), (Calls { "show", "focus" }));
    EXPECT_EQ(app.lookups(), Calls { "duel-7" });
    EXPECT_TRUE(app.builds().empty());
}

TEST_F(OpenWindowTest, ExistingWindowFailuresAreIgnored)
{
    auto existing = std::make_shared<FakeWindow>("tavik-game");
    existing->fail("show", "s");
    existing->fail("focus", "f");
    app.add_window(existing);
    EXPECT_TRUE(open_window(app, address_only(panel_host_address())).has_value());
    EXPECT_EQ(existing->calls(), (Calls { "show", "focus" }));
}

TEST_F(OpenWindowTest, BuildsANewWindow)
{
    auto panel = url::parse(panel_url());
    ASSERT_TRUE(panel.has_value());
    auto answer = open_window(app, address_only("HTTPS://" + service_host + ":8443/app/play?x=1"));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, nlohmann::json(nullptr));

    auto builds = app.builds();
    ASSERT_EQ(builds.size(), 1u);
    auto const& built = builds[0];
    EXPECT_EQ(built.label, "tavik-game");
    EXPECT_EQ(built.address, "https://" + service_host + ":8443/app/play?x=1");
    EXPECT_FALSE(built.local);
    EXPECT_EQ(built.title, "\u062a\u0627\u0648\u06cc\u06a9");
    ASSERT_TRUE(built.inner_size.has_value());
    EXPECT_EQ(built.inner_size->width, 1280);
    EXPECT_EQ(built.inner_size->height, 800);
    EXPECT_FALSE(built.min_inner_size.has_value());
    EXPECT_FALSE(built.maximized);
    EXPECT_TRUE(built.visible);
    EXPECT_TRUE(built.focus);
    EXPECT_EQ(built.init_script, web::window_init_script(panel->href()));
    // Focused once more after the build.
    auto window = app.window("tavik-game");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->calls(), Calls { "focus" });
}

TEST_F(OpenWindowTest, NewWindowSizeAndTitle)
{
    struct Case {
        std::string name;
        std::optional<double> width, height;
        std::optional<std::string> title;
        double built_width, built_height;
        std::string built_title;
    };
    std::string const maker = "\u062a\u0627\u0648\u06cc\u06a9";
    std::vector<Case> const cases {
        { "below_minimum", 300, 200, {}, 480, 360, maker },
        { "above_maximum", 9000, 9000, "Duel", 7680, 4320, "Duel" },
        { "given_within_range", 800.5, 600, "", 800.5, 600, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp fresh;
        auto answer = open_window(fresh,
            { .url = panel_host_address(), .width = c.width, .height = c.height, .label = c.name, .title = c.title });
        ASSERT_TRUE(answer.has_value()) << answer.error();
        auto builds = fresh.builds();
        ASSERT_EQ(builds.size(), 1u);
        EXPECT_EQ(builds[0].label, c.name);
        ASSERT_TRUE(builds[0].inner_size.has_value());
        EXPECT_EQ(builds[0].inner_size->width, c.built_width);
        EXPECT_EQ(builds[0].inner_size->height, c.built_height);
        EXPECT_EQ(builds[0].title, c.built_title);
    }
}

TEST_F(OpenWindowTest, BuildFailureIsTheFrameworkText)
{
    app.fail_builds("a window with the label `tavik-game` already exists");
    EXPECT_EQ(error_of(open_window(app, address_only(panel_host_address()))),
        "a window with the label `tavik-game` already exists");
}

} // namespace
} // namespace tavik::shell
