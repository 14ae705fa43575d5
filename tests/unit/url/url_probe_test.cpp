// url-probe as a conformance harness sees it: one JSON line out per line in,
// whatever the bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct ProbeRun {
    std::vector<std::string> out;
    std::string err;
    int status;
};

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the real probe with `input` on standard input.
ProbeRun run_probe(std::string const& input)
{
    auto const dir = std::filesystem::temp_directory_path() / ("url-probe-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream in(dir / "in", std::ios::binary);
        in << input;
    }
    std::string const command = std::string("'") + URL_PROBE_PATH + "' < '" + (dir / "in").string() + "' > '"
        + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
    int const status = std::system(command.c_str());

    ProbeRun run { {}, read_file(dir / "err"), status };
    std::istringstream out(read_file(dir / "out"));
    for (std::string line; std::getline(out, line);)
        run.out.push_back(line);
    std::filesystem::remove_all(dir);
    return run;
}

constexpr char const* failure = R"({"failure": true})";

TEST(UrlProbeTest, AnswersEveryLineInOrder)
{
    std::string const input = R"({"input": "HTTPS://Host.Example:443/a?b#c", "base": null})" "\n"
                              R"({"input": "../x", "base": "http://h.example/a/b"})" "\n"
                              R"({"input": "x", "base": "not a url"})" "\n"
                              R"({"input": "https://"})" "\n";
    auto const run = run_probe(input);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.out.size(), 4U);
    EXPECT_EQ(run.out[0],
        R"({"href": "https://host.example/a?b#c", "protocol": "https:", "username": "", "password": "", )"
        R"("host": "host.example", "hostname": "host.example", "port": "", "pathname": "/a", "search": "?b", )"
        R"("hash": "#c", "origin": "https://host.example"})");
    EXPECT_NE(run.out[1].find(R"("href": "http://h.example/x")"), std::string::npos);
    EXPECT_EQ(run.out[2], failure);
    EXPECT_EQ(run.out[3], failure);
}

TEST(UrlProbeTest, DecodesEscapesFully)
{
    struct Case {
        char const* escaped;
        char const* href;
    };
    Case const cases[] = {
        { R"(https://h.example/\u00e9)", "https://h.example/%C3%A9" },
        { R"(https://h.example/\ud83d\ude00)", "https://h.example/%F0%9F%98%80" },
        { R"(https://h.example/\ud800x)", "https://h.example/%EF%BF%BDx" },
        { R"(https://h.example/\udc00)", "https://h.example/%EF%BF%BD" },
        { R"(https://h.example/\u0000\u001fx)", "https://h.example/%00%1Fx" },
        { R"(\u0000 https://h.example/ \u0000)", "https://h.example/" },
        { R"(https://h.example/\"\\\/\t)", "https://h.example/%22//" },
        { R"(https://\u00c9XAMPLE.com/)", "https://xn--xample-9ua.com/" },
    };
    std::string input;
    for (auto const& c : cases)
        input += std::string(R"({"input": ")") + c.escaped + R"(", "base": null})" "\n";
    auto const run = run_probe(input);
    ASSERT_EQ(run.out.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].escaped);
        EXPECT_NE(run.out[i].find(std::string(R"("href": ")") + cases[i].href + '"'), std::string::npos) << run.out[i];
    }
}

TEST(UrlProbeTest, AnswersInvalidLinesWithFailureAndADiagnostic)
{
    std::string const bad_lines[] = {
        "",
        "not json",
        "{",
        R"({"input": 1})",
        R"({"input": "x")",
        R"({"base": null})",
        R"({"input": "\u12"})",
        R"({"input": "\q"})",
        R"(["input"])",
        R"({"input": "a"} trailing)",
        std::string("{\"input\": \"https://h.example/\xFF\xFE\"}"),
        std::string("\0\0\0", 3),
        std::string(100000, '{'),
    };
    std::string input;
    for (auto const& line : bad_lines)
        input += line + "\n";
    // A valid request after the garbage still gets its answer, and so does a
    // last line without a newline.
    input += R"({"input": "https://h.example/"})" "\n" R"({"input": "https://x.example/"})";
    auto const run = run_probe(input);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.out.size(), std::size(bad_lines) + 2);
    for (std::size_t i = 0; i + 2 < run.out.size(); ++i) {
        SCOPED_TRACE(i);
        // Raw invalid UTF-8 in a string is still a string: the parser gets U+FFFD.
        if (i == 10)
            EXPECT_NE(run.out[i].find("%EF%BF%BD%EF%BF%BD"), std::string::npos) << run.out[i];
        else
            EXPECT_EQ(run.out[i], failure);
    }
    EXPECT_NE(run.out[std::size(bad_lines)].find("https://h.example/"), std::string::npos);
    EXPECT_NE(run.out[std::size(bad_lines) + 1].find("https://x.example/"), std::string::npos);
    EXPECT_NE(run.err.find("url-probe: line 2"), std::string::npos) << run.err;
}

} // namespace
