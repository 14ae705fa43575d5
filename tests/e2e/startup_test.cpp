// The shell as a user starts it: main window, start address, init script,
// page API, rendering switches.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

// What a page reports before any script of its own has run.
std::string const globals_page = report_page(R"JS(
report({ kind: 'globals', href: location.href, panel: window.__KX_PANEL_URL, lang: window.__KX_BOOT_LANG,
  desktop: window.__TAVIK_DESKTOP__ === true, bridge: window.__TAVIK_DESKTOP_BRIDGE_INSTALLED__ === true,
  api: typeof (window.__TAVIK_SHELL__ && window.__TAVIK_SHELL__.core.invoke) });
)JS");

bool kind(json const& r, char const* k) { return r.is_object() && r.value("kind", "") == k; }

TEST(StartupTest, OpensMainWindowMaximizedOnThePanelAddress)
{
    FakeService service;
    service.page("/app/graph", globals_page + R"(<script>
      window.__TAVIK_SHELL__.core.invoke('plugin:window|is_maximized').then(function (m) {
        report({ kind: 'window', maximized: m, title: document.title });
      }, function (e) { report({ kind: 'window', error: String(e) }); });
    </script>)");
    Display display;
    Shell shell(display);

    auto globals = service.wait_report([](json const& r) { return kind(r, "globals"); });
    ASSERT_TRUE(globals) << shell.err();
    EXPECT_EQ((*globals)["href"], panel_url());
    EXPECT_EQ((*globals)["panel"], panel_url());
    EXPECT_EQ((*globals)["lang"], "");
    EXPECT_EQ((*globals)["desktop"], true);
    EXPECT_EQ((*globals)["bridge"], true);
    EXPECT_EQ((*globals)["api"], "function");

    auto window = service.wait_report([](json const& r) { return kind(r, "window"); });
    ASSERT_TRUE(window);
    EXPECT_EQ((*window)["maximized"], true) << window->dump();
    display.screenshot("main-window.png");
    // The default window icon: 16 × 16, as the window manager reads it.
    auto icon = display.window_property("Graph Database", "_NET_WM_ICON");
    EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos) << icon.substr(0, 200);
    EXPECT_NE(shell.err().find("[tavik-signin] start: off"), std::string::npos);
}

struct AddressCase {
    std::string name;
    std::string argument;
    bool accepted;
};
void PrintTo(AddressCase const& c, std::ostream* out) { *out << c.name; }

class StartAddressTest : public testing::TestWithParam<AddressCase> { };

TEST_P(StartAddressTest, LoadsAcceptedAddressAsGivenElseThePanel)
{
    auto const& c = GetParam();
    FakeService service;
    service.page("/app/graph", globals_page);
    service.page("/app/other", globals_page);
    Display display;
    Shell shell(display, { c.argument });

    auto globals = service.wait_report([](json const& r) { return kind(r, "globals"); });
    std::string seen;
    for (auto const& r : service.requests())
        seen += r.method + " " + r.path + "\n";
    ASSERT_TRUE(globals) << shell.err() << seen;
    std::string expected = c.accepted ? c.argument : panel_url();
    EXPECT_EQ((*globals)["panel"], expected);
}

std::vector<AddressCase> address_cases()
{
    auto host = service_host();
    std::string upper;
    for (char ch : host)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return {
        { "same_host_other_path", "https://" + host + "/app/other?x=1", true },
        { "same_host_no_query", "https://" + host + "/app/other", true },
        { "upper_case_host", "https://" + upper + "/app/other", true },
        { "other_port", "https://" + host + ":8443/app/other", true },
        { "refused_http", "http://" + host + "/app/other", false },
        { "refused_other_host", "https://" + sibling_host() + "/app/other", false },
        { "refused_subdomain", "https://sub." + host + "/app/other", false },
        { "refused_option_first", "--verbose", false },
        { "refused_not_utf8", "https://" + host + "/app/other?q=\xFF", false },
    };
}

INSTANTIATE_TEST_SUITE_P(Startup, StartAddressTest, testing::ValuesIn(address_cases()),
    [](auto const& test) { return test.param.name; });

TEST(StartupTest, PageApiAnswersUnservedNameAndIsAbsentInForeignFrames)
{
    FakeService service;
    service.page("/frame", report_page(R"(report({ kind: 'frame', api: typeof window.__TAVIK_SHELL__ });)"));
    service.page("/app/graph", report_page(R"JS(
      window.__TAVIK_SHELL__.core.invoke('ovra_devtools', {}).then(
        function (v) { report({ kind: 'invoke', value: v }); },
        function (e) { report({ kind: 'invoke', error: e }); });
      var f = document.createElement('iframe');
      f.src = 'https://)JS" + sibling_host() + R"JS(/frame';
      document.body.appendChild(f);
    )JS"));
    Display display;
    Shell shell(display);

    auto invoke = service.wait_report([](json const& r) { return kind(r, "invoke"); });
    ASSERT_TRUE(invoke) << shell.err();
    EXPECT_EQ((*invoke)["error"], "Command ovra_devtools not found");
    auto frame = service.wait_report([](json const& r) { return kind(r, "frame"); });
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["api"], "undefined");
}

// A fake `reg` on PATH that answers the installer's language.
fs::path fake_reg(std::string const& name, std::string const& script_body)
{
    auto bin = sandbox().dir / ("bin-" + name);
    fs::create_directories(bin);
    {
        std::ofstream reg(bin / "reg");
        reg << "#!/bin/sh\n" << script_body;
    }
    fs::permissions(bin / "reg", fs::perms::owner_all);
    return bin;
}

std::string with_path(fs::path const& bin) { return bin.string() + ":" + std::string(std::getenv("PATH")); }

TEST(StartupTest, BootLanguageComesFromTheInstallerValue)
{
    auto bin = fake_reg("lang", "echo\necho 'HKEY_CURRENT_USER\\Software\\tavik\\Tavik-graph'\n"
                                "echo '    Installer Language    REG_SZ    1065'\n");
    FakeService service;
    service.page("/app/graph", globals_page);
    Display display;
    Shell shell(display, {}, { { "PATH", with_path(bin) } });
    auto globals = service.wait_report([](json const& r) { return kind(r, "globals"); });
    ASSERT_TRUE(globals) << shell.err();
    EXPECT_EQ((*globals)["lang"], "fa");
}

struct SwitchCase {
    std::string name;
    std::optional<std::string> given; // nullopt: unset
    std::string seen;                 // what a child process sees; "<unset>" when absent
};
void PrintTo(SwitchCase const& c, std::ostream* out) { *out << c.name; }

class RenderingSwitchTest : public testing::TestWithParam<SwitchCase> { };

// A fake `reg` on PATH, which the set-up hook runs, records its environment.
TEST_P(RenderingSwitchTest, ChildProcessesSeeTheSwitch)
{
    auto const& c = GetParam();
    auto record = sandbox().dir / ("env-" + c.name);
    auto bin = fake_reg(c.name,
        "for v in WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_DISABLE_COMPOSITING_MODE; do\n"
        "  eval \"s=\\${$v+set}\"; eval \"x=\\${$v}\"\n"
        "  if [ \"$s\" = set ]; then echo \"$v=[$x]\"; else echo \"$v=<unset>\"; fi\n"
        "done > " + record.string() + "\n");
    FakeService service;
    service.page("/app/graph", report_page("report({ kind: 'loaded' });"));
    Display display;
    Shell shell(display, {},
        { { "PATH", with_path(bin) },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", c.given }, { "WEBKIT_DISABLE_COMPOSITING_MODE", c.given } });
    ASSERT_TRUE(service.wait_report([](json const& r) { return kind(r, "loaded"); })) << shell.err();

    std::ifstream in(record);
    std::string dmabuf, compositing;
    std::getline(in, dmabuf);
    std::getline(in, compositing);
    std::string shown = c.seen == "<unset>" ? c.seen : "[" + c.seen + "]";
    EXPECT_EQ(dmabuf, "WEBKIT_DISABLE_DMABUF_RENDERER=" + shown);
    EXPECT_EQ(compositing, "WEBKIT_DISABLE_COMPOSITING_MODE=" + shown);
}

INSTANTIATE_TEST_SUITE_P(Startup, RenderingSwitchTest,
    testing::Values(SwitchCase { "unset_becomes_one", std::nullopt, "1" }, SwitchCase { "zero_kept", "0", "0" },
        SwitchCase { "empty_kept", "", "" }),
    [](auto const& test) { return test.param.name; });

} // namespace
} // namespace tavik::e2e
