// Tests of the embedded asset table.
#include "config/assets.h"

#include <gtest/gtest.h>

namespace tavik::config {
namespace {

TEST(EmbeddedAssetsTest, HoldsOnlyTheStubPageCompressed)
{
    auto const table = embedded_assets();
    ASSERT_EQ(table.assets.size(), 1u);
    auto const& [key, stored] = *table.assets.begin();
    EXPECT_EQ(key, "/index.html");
    EXPECT_FALSE(stored.empty());
    EXPECT_LT(stored.size(), 472u);
    EXPECT_TRUE(table.global_csp_hashes.empty());
    EXPECT_TRUE(table.page_csp_hashes.empty());
}

TEST(EmbeddedAssetsTest, StubPageIsABlankDocument)
{
    auto const page = embedded_assets().get("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->size(), 472u);
    EXPECT_TRUE(page->starts_with("<!doctype html>\n<!--"));
    EXPECT_TRUE(page->ends_with("-->\n<html><body></body></html>\n"));
    for (auto absent : { "<script", "<style", "<link", "<img" })
        EXPECT_EQ(page->find(absent), std::string::npos) << absent;
    // Exactly one comment, holding everything between the two lines.
    EXPECT_EQ(page->find("<!--"), page->rfind("<!--"));
    EXPECT_EQ(page->find("-->"), page->rfind("-->"));
}

TEST(EmbeddedAssetsTest, OtherKeysYieldNothing)
{
    auto const table = embedded_assets();
    for (auto key : { "", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html" })
        EXPECT_EQ(table.get(key), std::nullopt) << key;
}

TEST(AssetTableTest, DataThatDoesNotDecodeYieldsNothing)
{
    auto table = embedded_assets();
    auto stored = table.assets.at("/index.html");
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> bytes;
    };
    auto truncated = stored;
    truncated.resize(stored.size() / 2);
    auto trailing = stored;
    trailing.push_back(0);
    Case const cases[] = {
        { "truncated", truncated },
        { "trailing_byte", trailing },
        { "not_brotli", { 0xff, 0xff, 0xff, 0xff } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        table.assets["/bad"] = c.bytes;
        EXPECT_EQ(table.get("/bad"), std::nullopt);
    }
}

} // namespace
} // namespace tavik::config
