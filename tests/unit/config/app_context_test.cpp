// Tests of the assembled application context.
#include "config/app_context.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "platform/os/fatal.h"

namespace tavik::config {
namespace {

class AppContextTest : public testing::Test {
protected:
    static AppContext const& context()
    {
        static AppContext const built = app_context(embedded_assets());
        return built;
    }
};

TEST_F(AppContextTest, Identity)
{
    auto const& config = context().config;
    EXPECT_EQ(config.product_name, "Tavik-graph");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.identifier, settings::app_identifier);
    EXPECT_FALSE(config.publisher.has_value());
    // The boot-language lookup names the maker by the second segment.
    auto const first_dot = config.identifier.find('.');
    ASSERT_NE(first_dot, std::string::npos);
    EXPECT_EQ(config.identifier.substr(first_dot + 1, config.identifier.find('.', first_dot + 1) - first_dot - 1),
        "tavik");
}

TEST_F(AppContextTest, PackageInformation)
{
    auto const& package = context().package;
    EXPECT_EQ(package.name, "Tavik-graph");
    EXPECT_EQ(package.version, (SemVer { 1, 0, 0, {}, {} }));
    EXPECT_EQ(package.authors, "Tavik");
    EXPECT_EQ(package.description, "Tavik desktop standalone \xE2\x80\x94 graph");
    EXPECT_EQ(package.description.size(), 34u);
    EXPECT_EQ(package.code_name, "tavik_graph");
}

TEST_F(AppContextTest, HoldsCatalogueAccessAndAssets)
{
    auto const& built = context();
    EXPECT_EQ(built.catalogue.size(), 11u);
    EXPECT_EQ(built.access.allowed.size(), 112u);
    EXPECT_TRUE(built.access.denied.empty());
    // Page scripts read name, version and identifier through these.
    for (auto name : { "plugin:app|name", "plugin:app|version", "plugin:app|identifier" })
        EXPECT_TRUE(built.access.allowed.contains(name)) << name;
    EXPECT_TRUE(built.assets.get("/index.html").has_value());
}

TEST_F(AppContextTest, TakesTheAssetRecordItIsGiven)
{
    AssetTable assets;
    assets.global_csp_hashes.push_back("sha256-x");
    auto const built = app_context(std::move(assets));
    EXPECT_EQ(built.assets.global_csp_hashes, std::vector<std::string> { "sha256-x" });
    EXPECT_FALSE(built.assets.get("/index.html").has_value());
}

TEST(FatalStopTest, WritesTheMessageAndAborts)
{
    EXPECT_DEATH(os::fatal_stop("built-in version is broken"), "^built-in version is broken\n$");
}

} // namespace
} // namespace tavik::config
