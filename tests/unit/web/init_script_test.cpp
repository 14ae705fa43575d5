// The init scripts: their exact layout and the embedded bridge script.
#include "web/init_script.h"

#include "build_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavik::web::bridge_script;

// Comparing the whole script pins the order of the two assignments and the newline after each. The
// expected tail comes from bridge_script() itself, so editing the bridge does not break this test,
// while changing the prefix does.
TEST(InitScriptTest, MainWindowPrefixThenBridge)
{
    auto script = tavik::web::main_init_script("https://app.tavik.example/app/graph", "fa");
    EXPECT_EQ(script,
        "window.__KX_PANEL_URL=\"https://app.tavik.example/app/graph\";\n"
        "window.__KX_BOOT_LANG=\"fa\";\n"
            + std::string(bridge_script()));
}

// An empty language still gets its assignment, so page code finds an empty string there and not
// undefined.
TEST(InitScriptTest, MainWindowWithoutBootLanguageGetsEmptyText)
{
    auto script = tavik::web::main_init_script("https://h/app/x", "");
    EXPECT_EQ(script,
        "window.__KX_PANEL_URL=\"https://h/app/x\";\nwindow.__KX_BOOT_LANG=\"\";\n"
            + std::string(bridge_script()));
}

// Full equality also proves absence: a __KX_BOOT_LANG line anywhere in the script would fail the
// comparison.
TEST(InitScriptTest, FurtherWindowHasNoBootLanguage)
{
    auto script = tavik::web::window_init_script("https://app.tavik.example/app/graph");
    EXPECT_EQ(script,
        "window.__KX_PANEL_URL=\"https://app.tavik.example/app/graph\";\n"
            + std::string(bridge_script()));
}

TEST(InitScriptTest, ValuesAreQuoted)
{
    auto script = tavik::web::main_init_script("https://h/\"x\n", "a\\");
    // Both values go through escaping: the quote becomes \", the newline \n and the single
    // backslash two. An unescaped quote would end the literal early and let the rest of the value
    // run as script.
    EXPECT_TRUE(script.starts_with(
        "window.__KX_PANEL_URL=\"https://h/\\\"x\\n\";\nwindow.__KX_BOOT_LANG=\"a\\\\\";\n"));
}

TEST(BridgeScriptTest, EndsWithCloseOfSecondPart)
{
    auto script = bridge_script();
    // ASSERT ends the test here on an empty script, since the failure message below needs text to
    // cut its tail from.
    ASSERT_FALSE(script.empty());
    EXPECT_TRUE(script.ends_with("})();")) << script.substr(script.size() - 20);
}

TEST(BridgeScriptTest, CarriesMakerDomain)
{
    auto script = bridge_script();
    EXPECT_EQ(script.find("@TAVIK_MAKER_DOMAIN@"), std::string_view::npos);
    // The quotes are part of the search text, so the domain has to stand as a whole string literal
    // and not merely inside a longer one.
    std::string literal = "\"" + std::string(tavik::settings::maker_domain) + "\"";
    EXPECT_NE(script.find(literal), std::string_view::npos);
}

} // namespace
