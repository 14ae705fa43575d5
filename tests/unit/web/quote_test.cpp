// quote(): script string literals for values written into init scripts.
#include "web/quote.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// The views point at string literals, which live as long as the program, so copying a case is
// cheap and leaves nothing dangling.
struct QuoteCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string_view name;
    // UTF-8 bytes, possibly ill-formed. A plain literal converts only up to its first NUL, which
    // is why the inputs containing NUL carry the sv suffix.
    std::string_view input;
    std::string_view expected; // without the surrounding quotes
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct.
void PrintTo(QuoteCase const& c, std::ostream* out) { *out << c.name; }

class QuoteTest : public testing::TestWithParam<QuoteCase> { };

TEST_P(QuoteTest, MatchesTable)
{
    auto const& c = GetParam();
    // The surrounding quotes are added here once, so the table lists only the body of each
    // literal.
    EXPECT_EQ(tavik::web::quote(c.input), "\"" + std::string(c.expected) + "\"");
}

// Expected texts are mostly raw strings, so their backslashes are literal output. Some inputs are
// split, as in "\xa0" "b", because a hex escape takes every hex digit that follows and would
// swallow the b. Code points follow from the bytes: C2 AD gives 2 * 64 + 0x2D = 0xAD. For bad
// input, E2 82 is a valid start of a sequence and yields one replacement, but 80 may not follow
// E0, so E0 80 AF yields three. A genuine U+FFFD in the input stays raw, whereas a replacement is
// written as an escape.
INSTANTIATE_TEST_SUITE_P(Web, QuoteTest, testing::Values(
    QuoteCase { "empty", "", "" },
    QuoteCase { "secure_address_unchanged", "https://app.tavik.example/app/graph?x=1&y=%20#f",
        "https://app.tavik.example/app/graph?x=1&y=%20#f" },
    QuoteCase { "quote_and_backslash", R"(a"b\c)", R"(a\"b\\c)" },
    QuoteCase { "single_quote_unchanged", "it's", "it's" },
    QuoteCase { "named_controls", "a\tb\rc\nd", R"(a\tb\rc\nd)" },
    QuoteCase { "nul", "a\0b"sv, R"(a\0b)" },
    QuoteCase { "nul_at_end", "a\0"sv, R"(a\0)" },
    // "\01" would read back as U+0001.
    QuoteCase { "nul_before_digit", "\0" "1"sv, R"(\u{0}1)" },
    QuoteCase { "other_c0_controls", "\x01\x1b\x1f", R"(\u{1}\u{1b}\u{1f})" },
    QuoteCase { "del", "\x7f", R"(\u{7f})" },
    QuoteCase { "c1_control", "\xc2\x85", R"(\u{85})" },
    QuoteCase { "no_break_space", "a\xc2\xa0" "b", R"(a\u{a0}b)" },
    QuoteCase { "plain_space_unchanged", "a b", "a b" },
    QuoteCase { "soft_hyphen", "\xc2\xad", R"(\u{ad})" },
    QuoteCase { "zero_width_joiner", "\xe2\x80\x8d", R"(\u{200d})" },
    QuoteCase { "right_to_left_mark", "\xe2\x80\x8f", R"(\u{200f})" },
    QuoteCase { "line_separator", "\xe2\x80\xa8", R"(\u{2028})" },
    QuoteCase { "paragraph_separator", "\xe2\x80\xa9", R"(\u{2029})" },
    QuoteCase { "byte_order_mark", "\xef\xbb\xbf", R"(\u{feff})" },
    QuoteCase { "private_use", "\xee\x80\x80", R"(\u{e000})" },
    QuoteCase { "unassigned", "\xcd\xb8", R"(\u{378})" },
    QuoteCase { "noncharacter_plane_16", "\xf4\x8f\xbf\xbf", R"(\u{10ffff})" },
    QuoteCase { "combining_acute", "e\xcc\x81", R"(e\u{301})" },
    QuoteCase { "arabic_fatha", "\xd8\xa8\xd9\x8e", "\xd8\xa8" R"(\u{64e})" },
    QuoteCase { "persian_letters_unchanged", "\xd9\x81\xd8\xa7\xd8\xb1\xd8\xb3\xdb\x8c",
        "\xd9\x81\xd8\xa7\xd8\xb1\xd8\xb3\xdb\x8c" },
    QuoteCase { "astral_emoji_unchanged", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80" },
    QuoteCase { "replacement_character_unchanged", "\xef\xbf\xbd", "\xef\xbf\xbd" },
    // Ill-formed input: one replacement per maximal ill-formed subpart.
    QuoteCase { "lone_continuation", "a\x80" "b", R"(a\u{fffd}b)" },
    QuoteCase { "invalid_lead_bytes", "\xc0\xc1\xf5\xff", R"(\u{fffd}\u{fffd}\u{fffd}\u{fffd})" },
    QuoteCase { "overlong_slash", "\xc0\xaf", R"(\u{fffd}\u{fffd})" },
    QuoteCase { "overlong_three_bytes", "\xe0\x80\xaf", R"(\u{fffd}\u{fffd}\u{fffd})" },
    QuoteCase { "encoded_surrogate", "\xed\xa0\x80", R"(\u{fffd}\u{fffd}\u{fffd})" },
    QuoteCase { "above_max_code_point", "\xf4\x90\x80\x80", R"(\u{fffd}\u{fffd}\u{fffd}\u{fffd})" },
    QuoteCase { "truncated_sequence_then_ascii", "\xe2\x82" "a", R"(\u{fffd}a)" },
    QuoteCase { "truncated_at_end", "a\xf0\x9f\x98", R"(a\u{fffd})" },
    QuoteCase { "truncated_before_quote", "\xc3\"", R"(\u{fffd}\")" }),
    [](auto const& test) { return std::string(test.param.name); });

} // namespace
