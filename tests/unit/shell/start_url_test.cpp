// Tests of the start-address rule and the built-in panel address.
#include "src/start_url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <vector>

#include "build_settings.h"

namespace tavik::shell {
namespace {

std::string const host(settings::service_host);

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

TEST(PanelUrlTest, IsServiceHostWithFixedPathAndQuery)
{
    EXPECT_EQ(panel_url(), "https://" + host + "/app/graph?standalone=1&sv=1.0.0.13");
}

struct StartCase {
    std::string name;
    std::vector<std::string> args; // argv, the program's path first
    bool accepted;                 // else the panel address
};
void PrintTo(StartCase const& c, std::ostream* out) { *out << c.name; }

class ChooseStartUrlTest : public testing::TestWithParam<StartCase> { };

TEST_P(ChooseStartUrlTest, MatchesTable)
{
    auto const& c = GetParam();
    auto chosen = choose_start_url(c.args);
    if (c.accepted)
        EXPECT_EQ(chosen, c.args.at(1)); // the text as passed, not the parser's form
    else
        EXPECT_EQ(chosen, panel_url());
}

std::vector<StartCase> start_cases()
{
    std::string const prog = "/usr/bin/tavik-graph";
    return {
        { "no_arguments", { prog }, false },
        { "empty_argv", {}, false },
        { "same_host_other_query", { prog, "https://" + host + "/app/graph?standalone=1&tab=2" }, true },
        { "upper_case_scheme_and_host", { prog, "HTTPS://" + upper(host) + "/app/graph" }, true },
        { "explicit_port", { prog, "https://" + host + ":8443/app/graph" }, true },
        { "userinfo", { prog, "https://user:secret@" + host + "/app/graph" }, true },
        { "fragment_and_other_path", { prog, "https://" + host + "/other#x" }, true },
        { "later_arguments_ignored", { prog, "https://" + host + "/a", "https://other.example/" }, true },
        { "http_on_service_host", { prog, "http://" + host + "/app/graph" }, false },
        { "other_host", { prog, "https://other.example/app/graph" }, false },
        { "sub_domain", { prog, "https://sub." + host + "/app/graph" }, false },
        { "host_as_prefix", { prog, "https://" + host + ".evil.example/" }, false },
        { "option_then_valid_address", { prog, "--verbose", "https://" + host + "/app/graph" }, false },
        { "relative_address", { prog, "/app/graph" }, false },
        { "not_an_address", { prog, "https://" }, false },
        { "empty_argument", { prog, "" }, false },
        { "persian_path", { prog, "https://" + host + "/app/\xDA\xAF\xD8\xB1\xD8\xA7\xD9\x81" }, true },
        { "not_utf8", { prog, "https://" + host + "/app/\xFFgraph" }, false },
        { "cut_utf8_sequence", { prog, "https://" + host + "/app/graph?q=\xDA" }, false },
    };
}

INSTANTIATE_TEST_SUITE_P(Shell, ChooseStartUrlTest, testing::ValuesIn(start_cases()),
    [](auto const& test) { return test.param.name; });

} // namespace
} // namespace tavik::shell
