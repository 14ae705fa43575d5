// Tests of the boot language read from the installer's registry value
// through `reg`, here a fake `reg` on PATH.
#include "src/boot_lang.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tavik::shell {
namespace {

using tavik::test::ScopedEnv;
using tavik::test::TempDir;

struct RegCase {
    std::string name;
    std::string output;
    bool decided;
    std::string language;
};
void PrintTo(RegCase const& c, std::ostream* out) { *out << c.name; }

class ParseRegOutputTest : public testing::TestWithParam<RegCase> { };

TEST_P(ParseRegOutputTest, MatchesTable)
{
    auto const& c = GetParam();
    auto answer = parse_reg_output(c.output);
    EXPECT_EQ(answer.decided, c.decided);
    EXPECT_EQ(answer.language, c.language);
}

std::string reg_line(std::string_view value)
{
    return "\r\nHKEY_CURRENT_USER\\Software\\tavik\\Tavik-graph\r\n    Installer Language    REG_SZ    "
        + std::string(value) + "\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(Shell, ParseRegOutputTest,
    testing::Values(RegCase { "persian", "    Installer Language    REG_SZ    1065", true, "fa" },
        RegCase { "persian_full_output", reg_line("1065"), true, "fa" },
        RegCase { "english_us", reg_line("1033"), true, "en" },
        RegCase { "arabic", reg_line("1025"), true, "ar" },
        RegCase { "english_uk", reg_line("2057"), true, "en" },
        RegCase { "german_decides_nothing", reg_line("1031"), true, "" },
        RegCase { "plus_sign", reg_line("+1065"), true, "fa" },
        RegCase { "largest_u32", reg_line("4294967295"), true, "" },
        RegCase { "hexadecimal", reg_line("0x429"), false, "" },
        RegCase { "word", reg_line("abc"), false, "" },
        RegCase { "empty", "", false, "" },
        RegCase { "white_space_only", " \r\n\t", false, "" },
        RegCase { "beyond_u32", reg_line("4294967296"), false, "" },
        RegCase { "minus_sign", reg_line("-1065"), false, "" },
        RegCase { "two_plus_signs", reg_line("++1065"), false, "" },
        RegCase { "lone_plus", reg_line("+"), false, "" },
        RegCase { "digits_then_letters", reg_line("1065x"), false, "" },
        // White space is Unicode's White_Space, read from UTF-8.
        RegCase { "no_break_space_before", "Installer Language    REG_SZ\xC2\xA0" "1065", true, "fa" },
        RegCase { "next_line_before", "REG_SZ\xC2\x85" "1033", true, "en" },
        RegCase { "ideographic_space_after", reg_line("1025\xE3\x80\x80"), true, "ar" },
        RegCase { "line_separator_after", "REG_SZ 1065\xE2\x80\xA8", true, "fa" },
        RegCase { "zero_width_space_is_no_space", "REG_SZ\xE2\x80\x8B" "1065", false, "" },
        RegCase { "ill_formed_byte_is_part_of_the_word", reg_line("1065\xFF"), false, "" },
        RegCase { "cut_sequence_is_part_of_the_word", reg_line("1065\xE3\x80"), false, "" }),
    [](auto const& test) { return test.param.name; });

TEST(InstallerLanguageKeysTest, MakersFromPublisherThenIdentifier)
{
    struct Case {
        std::string name;
        std::optional<std::string> publisher;
        std::string identifier;
        std::vector<std::string> keys;
    };
    std::vector<Case> const cases {
        { "identifier_only", {}, "example.tavik.desktop.graph", { "HKCU\\Software\\tavik\\Tavik-graph" } },
        { "publisher_first", "Pub", "example.tavik.desktop.graph",
            { "HKCU\\Software\\Pub\\Tavik-graph", "HKCU\\Software\\tavik\\Tavik-graph" } },
        { "two_segments", {}, "example.tavik", { "HKCU\\Software\\tavik\\Tavik-graph" } },
        { "identifier_without_dot", "Pub", "tavikgraph", { "HKCU\\Software\\Pub\\Tavik-graph" } },
        { "nothing", {}, "tavikgraph", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(installer_language_keys(c.publisher, c.identifier, "Tavik-graph"), c.keys);
    }
}

// A `reg` that answers by the maker name in its key: it prints the file
// answer-MAKER when there is one, else complains on standard error (with a
// number in it, which must not count) and exits 1. It logs its arguments,
// one a line, each run closed by "<end>".
class FakeReg {
public:
    FakeReg()
    {
        auto script = m_dir.path() / "reg";
        std::ofstream out(script);
        out << "#!/bin/sh\n"
               "dir='"
            << m_dir.path().string()
            << "'\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/argv\"; done\n"
               "echo '<end>' >> \"$dir/argv\"\n"
               "maker=${2#HKCU\\\\Software\\\\}\n"
               "maker=${maker%%\\\\*}\n"
               "if [ -f \"$dir/answer-$maker\" ]; then cat \"$dir/answer-$maker\"; exit 0; fi\n"
               "echo 'ERROR: The system was unable to find the specified registry key or value. 1065' >&2\n"
               "exit 1\n";
        out.close();
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        m_env.set("PATH", m_dir.path().string() + ":/usr/bin:/bin");
    }

    void answer(std::string const& maker, std::string const& output)
    {
        std::ofstream(m_dir.path() / ("answer-" + maker)) << output;
    }

    // The argument lists of the runs so far.
    [[nodiscard]] std::vector<std::vector<std::string>> runs() const
    {
        std::vector<std::vector<std::string>> runs;
        std::ifstream in(m_dir.path() / "argv");
        std::vector<std::string> current;
        for (std::string line; std::getline(in, line);) {
            if (line == "<end>") {
                runs.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(line);
            }
        }
        return runs;
    }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

std::vector<std::string> query(std::string const& maker)
{
    return { "query", "HKCU\\Software\\" + maker + "\\Tavik-graph", "/v", "Installer Language" };
}

TEST(BootLanguageTest, AsksTheKeyWithExactArguments)
{
    FakeReg reg;
    reg.answer("tavik", reg_line("1065"));
    EXPECT_EQ(boot_language(std::nullopt, "example.tavik.desktop.graph", "Tavik-graph"), "fa");
    EXPECT_EQ(reg.runs(), std::vector<std::vector<std::string>> { query("tavik") });
}

TEST(BootLanguageTest, TriesCandidatesUntilOneAnswersANumber)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> answers; // by maker; a missing one fails
        std::string language;
        std::vector<std::vector<std::string>> runs;
    };
    std::vector<Case> const cases {
        { "missing_then_english", { { "tavik", reg_line("1033") } }, "en", { query("Pub"), query("tavik") } },
        { "hexadecimal_then_arabic", { { "Pub", reg_line("0x429") }, { "tavik", reg_line("1025") } }, "ar",
            { query("Pub"), query("tavik") } },
        { "word_then_persian", { { "Pub", reg_line("abc") }, { "tavik", reg_line("1065") } }, "fa",
            { query("Pub"), query("tavik") } },
        { "empty_output_then_nothing", { { "Pub", "" } }, "", { query("Pub"), query("tavik") } },
        { "publisher_persian_stops", { { "Pub", reg_line("1065") }, { "tavik", reg_line("1033") } }, "fa",
            { query("Pub") } },
        { "other_language_stops", { { "Pub", reg_line("1031") }, { "tavik", reg_line("1065") } }, "",
            { query("Pub") } },
        { "number_after_no_break_space_decides", { { "Pub", "REG_SZ\xC2\xA0" "1065\r\n" } }, "fa",
            { query("Pub") } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReg reg;
        for (auto const& [maker, output] : c.answers)
            reg.answer(maker, output);
        EXPECT_EQ(boot_language("Pub", "example.tavik.desktop.graph", "Tavik-graph"), c.language);
        EXPECT_EQ(reg.runs(), c.runs);
    }
}

TEST(BootLanguageTest, NoRegToolGivesNoLanguage)
{
    TempDir empty;
    ScopedEnv env;
    env.set("PATH", empty.path().string());
    EXPECT_EQ(boot_language("Pub", "example.tavik.desktop.graph", "Tavik-graph"), "");
}

} // namespace
} // namespace tavik::shell
