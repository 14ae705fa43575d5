// Tests of the window title and of the interface language it is chosen by.
#include "src/title.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>

#include "tests/support/scoped_env.h"

namespace tavik::shell {
namespace {

using tavik::test::ScopedEnv;

std::string const english = "Graph Database";

// The code points of a UTF-8 text; ASSERTs that it is well formed.
std::vector<char32_t> code_points(std::string const& text)
{
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) {
            EXPECT_LT(i + k, text.size());
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

TEST(TitleTest, PersianTitleIsTheSeventeenGivenCharacters)
{
    auto title = title_for_language("fa");
    EXPECT_EQ(title.size(), 34u);
    // پ ا ی گ ا ه ZWNJ د ا د ه HAMZA-ABOVE space گ ر ا ف
    std::vector<char32_t> const expected { 0x067E, 0x0627, 0x06CC, 0x06AF, 0x0627, 0x0647, 0x200C, 0x062F, 0x0627,
        0x062F, 0x0647, 0x0654, 0x0020, 0x06AF, 0x0631, 0x0627, 0x0641 };
    EXPECT_EQ(code_points(title), expected);
}

TEST(TitleTest, OnlyPersianGivesThePersianTitle)
{
    std::string const persian = title_for_language("fa");
    ASSERT_NE(persian, english);
    struct Case {
        std::string_view language;
        bool persian;
    };
    for (auto const& c : std::array<Case, 10> { {
             { "fa", true },
             { "fa_IR.UTF-8", true },
             { "fa-AF", true },
             { "fa@latin", true },
             { "ar", false },
             { "en_US", false },
             { "C", false },
             { "fab", false },
             { "", false },
             { "FA", false },
         } }) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(title_for_language(c.language), c.persian ? persian : english);
    }
}

struct LanguageCase {
    std::string name;
    std::optional<std::string> language, lc_all, lc_messages, lang;
    std::string expected;
};
void PrintTo(LanguageCase const& c, std::ostream* out) { *out << c.name; }

class UiLanguageTest : public testing::TestWithParam<LanguageCase> { };

TEST_P(UiLanguageTest, FirstGivenVariableWins)
{
    auto const& c = GetParam();
    ScopedEnv env;
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    EXPECT_EQ(ui_language(), c.expected);
    EXPECT_EQ(app_title(), title_for_language(c.expected));
}

using Var = std::optional<std::string>;
INSTANTIATE_TEST_SUITE_P(Shell, UiLanguageTest,
    testing::Values(LanguageCase { "nothing_set", {}, {}, {}, {}, "C" },
        LanguageCase { "language_list_first_entry", "fa:en", "en_US.UTF-8", {}, "en_US.UTF-8", "fa" },
        LanguageCase { "language_single_entry", "fa_IR", {}, {}, {}, "fa_IR" },
        LanguageCase { "lc_all_before_lc_messages", {}, "ar_EG.UTF-8", "fa_IR", "en_US", "ar_EG.UTF-8" },
        LanguageCase { "lc_messages_before_lang", {}, {}, "fa_IR.UTF-8", "en_US", "fa_IR.UTF-8" },
        LanguageCase { "lang_last", {}, {}, {}, "fa_AF", "fa_AF" },
        LanguageCase { "empty_values_skipped", Var(""), Var(""), Var(""), "fa_IR", "fa_IR" }),
    [](auto const& test) { return test.param.name; });

} // namespace
} // namespace tavik::shell
