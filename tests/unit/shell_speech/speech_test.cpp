// Speech commands: rate and language rules, the cut of the text, and the
// exact commands run, through fake `which` and `spd-say` on PATH.
#include "src/commands/speech.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/thread_starts.h"

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// ------------------------------------------------------------- pure rules

struct RateCase {
    std::string name;
    float rate;
    int expected;
};
void PrintTo(RateCase const& c, std::ostream* out) { *out << c.name; }

class RateOptionTest : public testing::TestWithParam<RateCase> { };

TEST_P(RateOptionTest, MatchesTable)
{
    EXPECT_EQ(rate_option(GetParam().rate), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Speech, RateOptionTest, testing::Values(
    RateCase { "normal", 1.0f, 0 },
    RateCase { "one_and_a_half", 1.5f, 50 },
    RateCase { "zero_is_slowest", 0.0f, -90 },
    RateCase { "negative_is_slowest", -3.0f, -90 },
    RateCase { "quarter", 0.25f, -75 },
    RateCase { "three_is_fastest", 3.0f, 100 },
    RateCase { "two_is_fastest", 2.0f, 100 },
    // 12.5 and -12.5 exactly: halves go away from zero, not to even.
    RateCase { "half_rounds_away_from_zero", 1.125f, 13 },
    RateCase { "negative_half_rounds_away_from_zero", 0.875f, -13 },
    RateCase { "infinity", std::numeric_limits<float>::infinity(), 100 },
    RateCase { "minus_infinity", -std::numeric_limits<float>::infinity(), -90 },
    // The clamps pass over a NaN, leaving the slowest rate.
    RateCase { "nan", std::numeric_limits<float>::quiet_NaN(), -90 }),
    [](auto const& test) { return test.param.name; });

TEST(SpeechRulesTest, LanguagePartEndsAtFirstHyphenOrUnderscore)
{
    struct Case {
        char const* lang;
        char const* part;
    };
    for (auto const& c : { Case { "fa-IR", "fa" }, Case { "en_US", "en" }, Case { "de", "de" }, Case { "", "" },
             Case { "-x", "" }, Case { "zh_Hant-TW", "zh" }, Case { "sr-Latn_RS", "sr" } }) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(language_part(c.lang), c.part);
    }
}

TEST(SpeechRulesTest, ArgumentsAreRateThenLanguageThenTheTextAfterTheEndOfOptions)
{
    EXPECT_EQ(speak_arguments("hi", std::nullopt, 1.0f), (Args { "-r", "0", "--", "hi" }));
    EXPECT_EQ(speak_arguments(" hi ", std::string("fa-IR"), 0.25f), (Args { "-r", "-75", "-l", "fa", "--", " hi " }));
    EXPECT_EQ(speak_arguments("-C", std::string("-x"), 1.5f), (Args { "-r", "50", "-l", "", "--", "-C" }));
}

std::string repeat(std::string const& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(SpeechRulesTest, CutKeepsFirst400ScalarValues)
{
    struct Case {
        std::string name, text, expected;
    };
    std::string const emoji = "\xF0\x9F\x98\x80"; // four UTF-8 bytes, two UTF-16 units
    for (auto const& c : {
             Case { "ascii_500", repeat("a", 500), repeat("a", 400) },
             Case { "two_byte_500", repeat("\xD8\xA8", 500), repeat("\xD8\xA8", 400) },
             Case { "last_of_400_is_four_bytes", repeat("a", 399) + emoji, repeat("a", 399) + emoji },
             Case { "four_byte_401", repeat(emoji, 401), repeat(emoji, 400) },
             Case { "short", "hello", "hello" },
             Case { "empty", "", "" },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut_speech_text(c.text), c.expected);
    }
}

TEST(SpeechRulesTest, BlankMeansUnicodeWhiteSpaceOnly)
{
    struct Case {
        std::string name, text;
        bool blank;
    };
    for (auto const& c : {
             Case { "empty", "", true },
             Case { "spaces_and_line_feeds", "  \n \n\t\r\v\f ", true },
             Case { "no_break_and_ideographic_spaces", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xE2\x80\x83", true },
             Case { "next_line", "\xC2\x85", true },
             Case { "letter_among_spaces", "  a  ", false },
             // Not White_Space, though often thought of as blank.
             Case { "zero_width_space", "\xE2\x80\x8B", false },
             Case { "zero_width_non_joiner", "\xE2\x80\x8C", false },
             Case { "broken_sequence", "\xC2", false },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_blank(c.text), c.blank);
    }
}

// ------------------------------------------------------ commands on PATH

// A folder of fake tools, put first on PATH for the test. Each tool appends
// "== name" and then its arguments, one a line, to the log in one write.
class SpeechCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        char const* path = std::getenv("PATH");
        m_saved_path = path ? std::optional<std::string>(path) : std::nullopt;
        m_bin = m_dir.path() / "bin";
        fs::create_directories(m_bin);
        setenv("PATH", m_bin.c_str(), 1);
    }

    void TearDown() override
    {
        if (m_saved_path)
            setenv("PATH", m_saved_path->c_str(), 1);
        else
            unsetenv("PATH");
    }

    void add_tool(std::string const& name, int exit_code = 0)
    {
        fs::path file = m_bin / name;
        std::ofstream(file) << "#!/bin/sh\n"
                            << "record=\"== " << name << "\"\n"
                            << "for a in \"$@\"; do record=\"$record\n$a\"; done\n"
                            << "printf '%s\\n' \"$record\" >> '" << log_path().string() << "'\n"
                            << "exit " << exit_code << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }

    // `which` that finds spd-say (or not), and `spd-say` itself.
    void add_backend(bool found = true)
    {
        add_tool("which", found ? 0 : 1);
        add_tool("spd-say");
    }

    fs::path log_path() const { return m_dir.path() / "log"; }

    // The logged runs, each as its tool name followed by its arguments.
    std::vector<Args> runs() const
    {
        std::ifstream in(log_path());
        std::vector<Args> out;
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("== "))
                out.push_back({ line.substr(3) });
            else if (!out.empty())
                out.back().push_back(line);
        }
        return out;
    }

    // Waits until `count` runs are logged: the speaking spd-say is not waited for.
    std::vector<Args> wait_runs(std::size_t count) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto seen = runs();
        while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            seen = runs();
        }
        return seen;
    }

    test::TempDir m_dir;
    fs::path m_bin;
    std::optional<std::string> m_saved_path;
};

Args const which_run { "which", "spd-say" };
Args const cancel_run { "spd-say", "-C" };

TEST_F(SpeechCommandTest, SpeakCancelsThenStartsSpdSayWithRateLanguageAndText)
{
    add_backend();
    auto answer = tts_speak("  Salam  ", std::string("fa-IR"), 1.5);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    auto seen = wait_runs(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], which_run);
    EXPECT_EQ(seen[1], cancel_run);
    // Leading and trailing spaces are spoken as given.
    EXPECT_EQ(seen[2], (Args { "spd-say", "-r", "50", "-l", "fa", "--", "  Salam  " }));
}

TEST_F(SpeechCommandTest, SpeakArgumentTable)
{
    struct Case {
        std::string name, text;
        std::optional<std::string> lang;
        std::optional<double> rate;
        Args expected;
    };
    std::string const emoji = "\xF0\x9F\x98\x80";
    std::vector<Case> cases {
        { "no_rate_no_lang", "hello", std::nullopt, std::nullopt, { "spd-say", "-r", "0", "--", "hello" } },
        { "underscore_lang", "hello", "en_US", 0.25, { "spd-say", "-r", "-75", "-l", "en", "--", "hello" } },
        { "empty_lang", "hello", "", 0.0, { "spd-say", "-r", "-90", "-l", "", "--", "hello" } },
        { "hyphen_first_lang", "hello", "-x", -1.0, { "spd-say", "-r", "-90", "-l", "", "--", "hello" } },
        { "huge_rate", "hello", "de", 1e300, { "spd-say", "-r", "100", "-l", "de", "--", "hello" } },
        { "text_500_is_cut", repeat("\xD8\xA8", 500), std::nullopt, 3.0,
            { "spd-say", "-r", "100", "--", repeat("\xD8\xA8", 400) } },
        { "text_400_with_four_byte_last", repeat("a", 399) + emoji, std::nullopt, std::nullopt,
            { "spd-say", "-r", "0", "--", repeat("a", 399) + emoji } },
        { "text_like_an_option", "-o espeak", std::nullopt, std::nullopt, { "spd-say", "-r", "0", "--", "-o espeak" } },
        { "text_with_shell_signs", "$(touch x); `id` 'q' \"d\"", std::nullopt, std::nullopt,
            { "spd-say", "-r", "0", "--", "$(touch x); `id` 'q' \"d\"" } },
        { "nul_dropped_from_text_and_lang", std::string("\0hel\0lo", 8), std::string("f\0a-IR", 6), std::nullopt,
            { "spd-say", "-r", "0", "-l", "fa", "--", "hello" } },
        { "nul_counts_nothing_in_the_cut", std::string(5, '\0') + repeat("a", 401), std::nullopt, std::nullopt,
            { "spd-say", "-r", "0", "--", repeat("a", 400) } },
    };
    add_backend();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log_path());
        auto answer = tts_speak(c.text, c.lang, c.rate);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        auto seen = wait_runs(3);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[1], cancel_run);
        EXPECT_EQ(seen[2], c.expected);
    }
    EXPECT_FALSE(fs::exists(m_dir.path() / "x"));
}

TEST_F(SpeechCommandTest, BlankTextRunsNothingAfterTheLookup)
{
    add_backend();
    for (std::string text : { std::string("   \n  \n"), std::string(), std::string("\xE3\x80\x80\t"),
             std::string("\0 \0", 3) }) {
        SCOPED_TRACE(testing::PrintToString(text));
        fs::remove(log_path());
        auto answer = tts_speak(text, std::string("fa"), 1.0);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Not even spd-say -C.
        EXPECT_EQ(runs(), (std::vector<Args> { which_run }));
    }
}

TEST_F(SpeechCommandTest, EachOfTwoQuickSpeaksIsPrecededByItsCancel)
{
    add_backend();
    ASSERT_TRUE(tts_speak("first", std::nullopt, std::nullopt).has_value());
    ASSERT_TRUE(tts_speak("second", std::nullopt, std::nullopt).has_value());
    auto seen = wait_runs(6);
    ASSERT_EQ(seen.size(), 6u);

    // The first speaker may log after the second cancel; what is fixed is
    // that the k-th cancel comes before the k-th speaker.
    std::vector<std::size_t> cancels, speakers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] == cancel_run)
            cancels.push_back(i);
        else if (seen[i].front() == "spd-say")
            speakers.push_back(i);
    }
    ASSERT_EQ(cancels.size(), 2u);
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(seen[0], which_run);
    EXPECT_LT(cancels[0], speakers[0]);
    EXPECT_LT(cancels[1], speakers[1]);
    EXPECT_EQ(seen[speakers[0]].back(), "first");
    EXPECT_EQ(seen[speakers[1]].back(), "second");
}

TEST_F(SpeechCommandTest, StopCancelsWhenThereIsABackend)
{
    add_backend();
    auto answer = tts_stop();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(runs(), (std::vector<Args> { which_run, cancel_run }));
}

TEST_F(SpeechCommandTest, WithoutBackendSpeakFailsAndStopRunsNothing)
{
    // `which` says no, and spd-say would log if it were run anyway.
    add_backend(false);
    auto spoken = tts_speak("hello", std::nullopt, std::nullopt);
    ASSERT_FALSE(spoken.has_value());
    EXPECT_EQ(spoken.error(), "no tts backend");
    auto stopped = tts_stop();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, nullptr);
    EXPECT_EQ(runs(), (std::vector<Args> { which_run, which_run }));
    EXPECT_FALSE(find_speech_backend());
}

TEST_F(SpeechCommandTest, NoWhichOnPathMeansNoBackend)
{
    add_tool("spd-say");
    EXPECT_FALSE(find_speech_backend());
    auto spoken = tts_speak("hello", std::nullopt, std::nullopt);
    ASSERT_FALSE(spoken.has_value());
    EXPECT_EQ(spoken.error(), "no tts backend");
    EXPECT_TRUE(runs().empty());
}

TEST_F(SpeechCommandTest, SpdSayThatCannotStartFailsWithTheSystemText)
{
    // `which` finds a speech command that is not there after all.
    add_tool("which");
    auto spoken = tts_speak("hello", std::nullopt, std::nullopt);
    ASSERT_FALSE(spoken.has_value());
    EXPECT_EQ(spoken.error(), "No such file or directory");
}

// Ends the process: 0 when a speak that cannot get its child reaped is
// refused with the reason and starts no speech, and the next one speaks.
[[noreturn]] void speak_without_threads_then_with(std::function<std::vector<Args>()> runs)
{
    webview::Answer refused;
    {
        test::NoNewThreads cap;
        refused = tts_speak("hello", std::nullopt, std::nullopt);
    }
    if (refused || !refused.error().starts_with("cannot start the process reaper: "))
        std::_Exit(1);
    for (auto const& run : runs())
        if (run.at(0) == "spd-say" && run.size() > 2)
            std::_Exit(2);
    std::_Exit(tts_speak("hello", std::nullopt, std::nullopt) ? 0 : 3);
}

// One reaper thread for all children, started with the first; when it cannot
// be started the speak fails instead of ending the process.
TEST_F(SpeechCommandTest, SpeakWhoseReaperCannotStartFailsWithTheReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    add_backend();
    EXPECT_EXIT(speak_without_threads_then_with([this] { return runs(); }), testing::ExitedWithCode(0), "");
}

TEST_F(SpeechCommandTest, AvailabilityIsLookedUpOnceAndKept)
{
    add_backend();
    auto first = tts_available();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, true);

    // Gone now; the first answer stands and no lookup is run again.
    fs::remove(m_bin / "which");
    fs::remove(m_bin / "spd-say");
    fs::remove(log_path());
    auto again = tts_available();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, true);
    EXPECT_TRUE(runs().empty());
    // The other commands look again.
    EXPECT_EQ(tts_speak("hello", std::nullopt, std::nullopt).error(), "no tts backend");
}

} // namespace
} // namespace tavik::shell
