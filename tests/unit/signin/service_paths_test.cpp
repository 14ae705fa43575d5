// The hand-off address and the two text helpers of the service calls.
#include "shared-signin/service_client.h"

#include <gtest/gtest.h>

using namespace tavik::signin;

namespace {

TEST(PercentEncodeTest, KeepsUnreservedBytesOnly)
{
    EXPECT_EQ(percent_encode("AbC-123_~."), "AbC-123_~.");
    EXPECT_EQ(percent_encode(" "), "%20");
    EXPECT_EQ(percent_encode("/"), "%2F");
    EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(percent_encode(std::string("\0\xFF", 2)), "%00%FF");
    EXPECT_EQ(percent_encode(""), "");
}

struct PathCase {
    std::string name;
    std::string address;
    std::string path;
};
void PrintTo(PathCase const& c, std::ostream* out) { *out << c.name; }

class SameOriginPathTest : public testing::TestWithParam<PathCase> { };

TEST_P(SameOriginPathTest, KeepsPathQueryAndFragment)
{
    EXPECT_EQ(same_origin_path(GetParam().address), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Addresses, SameOriginPathTest, testing::Values(
    PathCase { "path_and_query", "https://host/app/graph?standalone=1", "/app/graph?standalone=1" },
    PathCase { "origin_only", "https://host", "/" },
    PathCase { "query_after_host", "https://host?x=1", "/?x=1" },
    PathCase { "fragment_after_host", "https://host#top", "/#top" },
    PathCase { "leading_slashes_collapse", "https://other-host//a//b", "/a//b" },
    PathCase { "scheme_relative", "//other-host/x", "/other-host/x" },
    PathCase { "already_a_path", "/already/here", "/already/here" },
    PathCase { "relative_path", "relative/path", "/path" },
    PathCase { "empty", "", "/" },
    PathCase { "no_separator", "mailto:someone", "/" },
    PathCase { "user_info_and_port", "https://u:p@host:8443/a?b#c", "/a?b#c" },
    PathCase { "surrounding_unicode_space", "\xE2\x80\x83 https://host/a \n", "/a" },
    PathCase { "only_slashes", "https://host///", "/" }),
    [](auto const& test) { return test.param.name; });

TEST(SessionUrlTest, EncodesTicketAndNext)
{
    EXPECT_EQ(session_url("https://app.tavik.example", "T-1", "/app/graph?standalone=1"),
        "https://app.tavik.example/api/sso/session?ticket=T-1&next=%2Fapp%2Fgraph%3Fstandalone%3D1");
}

TEST(ProductEndpointTest, IsTheServiceHostOverHttps)
{
    auto endpoint = product_endpoint();
    EXPECT_EQ(endpoint.origin, "https://app.tavik.example");
    EXPECT_TRUE(endpoint.ca_bundle.empty());
}

} // namespace
