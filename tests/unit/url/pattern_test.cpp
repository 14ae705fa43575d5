// URL patterns and label patterns.

#include "platform/url/pattern.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using tavik::url::LabelPattern;
using tavik::url::UrlPattern;

struct PatternCase {
    std::string_view name;
    std::string_view pattern;
    std::vector<std::string_view> matching;
    std::vector<std::string_view> not_matching;
};

void PrintTo(PatternCase const& c, std::ostream* out) { *out << c.name; }

class UrlPatternTest : public testing::TestWithParam<PatternCase> { };

TEST_P(UrlPatternTest, MatchesTable)
{
    auto const& c = GetParam();
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->source(), c.pattern);
    for (auto input : c.matching) {
        auto url = tavik::url::parse(input);
        ASSERT_TRUE(url.has_value()) << input;
        EXPECT_TRUE(pattern->matches(*url)) << input;
    }
    for (auto input : c.not_matching) {
        auto url = tavik::url::parse(input);
        ASSERT_TRUE(url.has_value()) << input;
        EXPECT_FALSE(pattern->matches(*url)) << input;
    }
}

INSTANTIATE_TEST_SUITE_P(Url, UrlPatternTest, testing::Values(
    PatternCase { "exact_host_any_path_query_fragment", "https://host.example",
        { "https://host.example/", "https://HOST.example/a/b?c=d#e", "https://host.example:443/x", "https://user:pw@host.example/" },
        { "http://host.example/", "https://host.example:8443/", "https://a.host.example/", "https://host.example.evil/" } },
    PatternCase { "sub_domains_only", "https://*.maker.example",
        { "https://a.maker.example/", "https://a.b.maker.example/x?y#z", "https://A.Maker.Example/" },
        { "https://maker.example/", "https://evilmaker.example/", "http://a.maker.example/", "https://a.maker.example.evil/",
            "https://a.maker.example:444/" } },
    PatternCase { "slash_path_is_any_path", "https://host.example/",
        { "https://host.example/", "https://host.example/deep/path?q" }, {} },
    PatternCase { "path_prefix", "https://host.example/app/*",
        { "https://host.example/app/", "https://host.example/app/x/y?q#f" },
        { "https://host.example/", "https://host.example/apps/x" } },
    PatternCase { "exact_path_any_query", "https://host.example/login",
        { "https://host.example/login", "https://host.example/login?next=/" },
        { "https://host.example/login/", "https://host.example/logout" } },
    PatternCase { "query_given", "https://host.example/p?mode=*",
        { "https://host.example/p?mode=dark" }, { "https://host.example/p", "https://host.example/p?other=1" } },
    PatternCase { "fragment_given", "https://host.example/p#top",
        { "https://host.example/p#top", "https://host.example/p?q#top" }, { "https://host.example/p#bottom", "https://host.example/p" } },
    PatternCase { "explicit_port", "https://host.example:8443",
        { "https://host.example:8443/" }, { "https://host.example/", "https://host.example:9443/" } },
    PatternCase { "explicit_default_port", "https://host.example:443",
        { "https://host.example/" }, { "https://host.example:8443/" } },
    PatternCase { "any_port", "https://host.example:*",
        { "https://host.example/", "https://host.example:8443/" }, { "http://host.example/" } },
    PatternCase { "any_https_host", "https://*",
        { "https://a.example/", "https://[::1]/" }, { "http://a.example/", "https://a.example:8443/" } },
    PatternCase { "any_scheme", "*://host.example",
        { "https://host.example/", "http://host.example/" }, { "http://host.example:8080/" } },
    PatternCase { "explicit_user", "https://admin@host.example",
        { "https://admin@host.example/", "https://admin:pw@host.example/" }, { "https://host.example/", "https://root@host.example/" } },
    PatternCase { "idna_host", "https://ÉXAMPLE.com",
        { "https://éxample.com/", "https://xn--xample-9ua.com/" }, { "https://example.com/" } },
    PatternCase { "idna_beside_wildcard", "https://*.bücher.example",
        { "https://a.xn--bcher-kva.example/" }, { "https://xn--bcher-kva.example/" } },
    PatternCase { "ipv4_host_canonical", "http://0x7f.1",
        { "http://127.0.0.1/" }, { "http://127.0.0.2/" } },
    PatternCase { "ipv6_host", "http://[0::1]:8080",
        { "http://[::1]:8080/" }, { "http://[::2]:8080/", "http://[::1]/" } },
    PatternCase { "opaque_path", "mailto:*@maker.example",
        { "mailto:a@maker.example" }, { "mailto:a@other.example", "https://maker.example/" } }),
    [](auto const& test) { return std::string(test.param.name); });

TEST(UrlPatternCompileTest, RefusesTextOutsideTheSubset)
{
    for (std::string_view text : { "", "host.example", "/path/*", "://host.example", "https://host.example:port",
             "https://host.example:99999", "https://host.example/:id", "https://host.example/(\\d+)",
             "https://{a.}?host.example", "https://host.example/a+", "https://host.example/\\*", "https://exa mple.com",
             "https://host.example/*?", "ht tps://host.example" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(UrlPattern::compile(text).has_value());
    }
}

struct LabelCase {
    std::string_view pattern;
    std::string_view label;
    bool matches;
};

TEST(LabelPatternTest, MatchesWholeLabelCaseSensitively)
{
    LabelCase const cases[] = {
        { "main", "main", true },
        { "main", "MAIN", false },
        { "main", "main2", false },
        { "main", "", false },
        { "tavik-battle-*", "tavik-battle-", true },
        { "tavik-battle-*", "tavik-battle-7", true },
        { "tavik-battle-*", "tavik-battle", false },
        { "tavik-battle-*", "x-tavik-battle-7", false },
        { "private-*", "private", false },
        { "private-*", "private-x", true },
        { "private-*", "Private-x", false },
        { "*", "", true },
        { "*", "anything", true },
        { "a*b*c", "aXbYc", true },
        { "a*b*c", "aXbY", false },
        { "*-*", "a-b-c", true },
        { "**", "", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.label));
        auto const pattern = LabelPattern::compile(c.pattern);
        EXPECT_EQ(pattern.source(), c.pattern);
        EXPECT_EQ(pattern.matches(c.label), c.matches);
    }
}

} // namespace
