// The shared record: its rules, its text form and the strict reader of stored texts.
#include "shared-signin/record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tavik::signin;
using namespace std::chrono;

namespace {

std::string const token16 = "abcdefghijklmnop";
std::string const id = "user_1-A";

struct NewCase {
    std::string name;
    std::string user_id;
    std::string token;
    bool accepted;
};
void PrintTo(NewCase const& c, std::ostream* out) { *out << c.name; }

class SharedRecordNewTest : public testing::TestWithParam<NewCase> { };

TEST_P(SharedRecordNewTest, AppliesTheRules)
{
    auto const& c = GetParam();
    auto before = now_ms();
    auto record = shared_record_new(c.user_id, c.token);
    ASSERT_EQ(record.has_value(), c.accepted);
    if (record) {
        EXPECT_EQ(record->v, 1);
        EXPECT_EQ(record->user_id, c.user_id);
        EXPECT_EQ(record->refresh_token, c.token);
        EXPECT_GE(record->updated_at, before);
        EXPECT_LE(record->updated_at, now_ms());
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, SharedRecordNewTest, testing::Values(
    NewCase { "id_64_bytes", std::string(64, 'a'), token16, true },
    NewCase { "id_65_bytes", std::string(65, 'a'), token16, false },
    NewCase { "id_empty", "", token16, false },
    NewCase { "id_full_stop", "a.b", token16, false },
    NewCase { "id_space", "a b", token16, false },
    NewCase { "id_non_ascii_letter", "caf\xC3\xA9", token16, false },
    NewCase { "token_16_bytes", id, std::string(16, 'x'), true },
    NewCase { "token_4096_bytes", id, std::string(4096, 'x'), true },
    NewCase { "token_15_bytes", id, std::string(15, 'x'), false },
    NewCase { "token_4097_bytes", id, std::string(4097, 'x'), false },
    NewCase { "token_with_plus_slash_equals_tilde", id, "abc+def/ghi=jkl~", true },
    NewCase { "token_with_minus_dot_underscore", id, "abc-def.ghi_jklm", true },
    NewCase { "token_with_space", id, "abcdefgh ijklmnop", false },
    NewCase { "token_with_percent", id, "abcdefgh%ijklmnop", false },
    NewCase { "token_with_colon", id, "abcdefgh:ijklmnop", false }),
    [](auto const& test) { return test.param.name; });

TEST(HasNonTokenCharTest, SeesAnyByteOutsideTheSet)
{
    EXPECT_FALSE(has_non_token_char(""));
    EXPECT_FALSE(has_non_token_char("AZaz09+-./=_~"));
    EXPECT_TRUE(has_non_token_char("abc\n"));
    EXPECT_TRUE(has_non_token_char("\xC3\xA9"));
    EXPECT_TRUE(has_non_token_char(std::string("a\0b", 3)));
}

TEST(SharedRecordToJsonTest, WritesCompactKeysInFieldOrder)
{
    SharedRecord record { 1, "u-1", "abc+def/ghi=jkl~", -42 };
    EXPECT_EQ(shared_record_to_json(record),
        R"({"v":1,"user_id":"u-1","refresh_token":"abc+def/ghi=jkl~","updated_at":-42})");
    record.updated_at = 1700000000123;
    EXPECT_EQ(shared_record_to_json(record),
        R"({"v":1,"user_id":"u-1","refresh_token":"abc+def/ghi=jkl~","updated_at":1700000000123})");
}

TEST(SharedRecordToJsonTest, ReadsBackWhatItWrote)
{
    auto record = shared_record_new(std::string(64, 'Z'), std::string(4096, '~'));
    ASSERT_TRUE(record);
    auto back = parse_shared_record(shared_record_to_json(*record));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->user_id, record->user_id);
    EXPECT_EQ(back->refresh_token, record->refresh_token);
    EXPECT_EQ(back->updated_at, record->updated_at);
}

struct ReadCase {
    std::string name;
    std::string text;
    std::optional<std::int64_t> updated_at; // none: the text reads as none
};
void PrintTo(ReadCase const& c, std::ostream* out) { *out << c.name; }

class ParseSharedRecordTest : public testing::TestWithParam<ReadCase> { };

TEST_P(ParseSharedRecordTest, ReadsOrRefuses)
{
    auto const& c = GetParam();
    auto record = parse_shared_record(c.text);
    ASSERT_EQ(record.has_value(), c.updated_at.has_value()) << c.text;
    if (record) {
        EXPECT_EQ(record->v, 1);
        EXPECT_EQ(record->user_id, "u1");
        EXPECT_EQ(record->refresh_token, token16);
        EXPECT_EQ(record->updated_at, *c.updated_at);
    }
}

std::string const body = R"("user_id":"u1","refresh_token":"abcdefghijklmnop")";

INSTANTIATE_TEST_SUITE_P(Reader, ParseSharedRecordTest, testing::Values(
    ReadCase { "canonical", R"({"v":1,)" + body + R"(,"updated_at":5})", 5 },
    ReadCase { "any_key_order", R"({"updated_at":7,"refresh_token":"abcdefghijklmnop","user_id":"u1","v":1})", 7 },
    ReadCase { "surrounding_white_space", " \t\r\n{\"v\":1," + body + "}\n\r\t ", 0 },
    ReadCase { "missing_updated_at", R"({"v":1,)" + body + "}", 0 },
    ReadCase { "negative_updated_at", R"({"v":1,)" + body + R"(,"updated_at":-9})", -9 },
    ReadCase { "largest_updated_at", R"({"v":1,)" + body + R"(,"updated_at":9223372036854775807})", INT64_MAX },
    ReadCase { "extra_scalar_key", R"({"v":1,"x":null,)" + body + "}", 0 },
    ReadCase { "extra_nested_key", R"({"v":1,"x":{"v":2,"a":[1,{"b":[]}]},)" + body + "}", 0 },
    ReadCase { "escapes_decoded", R"({"v":1,"user_id":"\u0075\u0031","refresh_token":"abcdefghijklmno\u0070"})", 0 },
    ReadCase { "escape_decodes_to_refused_char", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmno\u0020"})", std::nullopt },
    ReadCase { "array_of_three", R"([1,"u1","abcdefghijklmnop"])", 0 },
    ReadCase { "array_of_four", R"([1,"u1","abcdefghijklmnop",12])", 12 },
    ReadCase { "array_of_two", R"([1,"u1"])", std::nullopt },
    ReadCase { "array_of_five", R"([1,"u1","abcdefghijklmnop",12,0])", std::nullopt },
    ReadCase { "array_nested_element", R"([1,"u1","abcdefghijklmnop",[12]])", std::nullopt },
    ReadCase { "duplicate_v", R"({"v":1,"v":1,)" + body + "}", std::nullopt },
    ReadCase { "duplicate_updated_at", R"({"v":1,)" + body + R"(,"updated_at":1,"updated_at":1})", std::nullopt },
    ReadCase { "duplicate_unknown_key_is_fine", R"({"v":1,"x":1,"x":2,)" + body + "}", 0 },
    ReadCase { "key_case_matters", R"({"V":1,)" + body + "}", std::nullopt },
    ReadCase { "v_2", R"({"v":2,)" + body + "}", std::nullopt },
    ReadCase { "v_0", R"({"v":0,)" + body + "}", std::nullopt },
    ReadCase { "v_256", R"({"v":256,)" + body + "}", std::nullopt },
    ReadCase { "v_string", R"({"v":"1",)" + body + "}", std::nullopt },
    ReadCase { "v_fraction", R"({"v":1.0,)" + body + "}", std::nullopt },
    ReadCase { "v_exponent", R"({"v":1e0,)" + body + "}", std::nullopt },
    ReadCase { "v_null", R"({"v":null,)" + body + "}", std::nullopt },
    ReadCase { "v_true", R"({"v":true,)" + body + "}", std::nullopt },
    ReadCase { "missing_v", "{" + body + "}", std::nullopt },
    ReadCase { "missing_token", R"({"v":1,"user_id":"u1"})", std::nullopt },
    ReadCase { "updated_at_quoted", R"({"v":1,)" + body + R"(,"updated_at":"5"})", std::nullopt },
    ReadCase { "updated_at_null", R"({"v":1,)" + body + R"(,"updated_at":null})", std::nullopt },
    ReadCase { "updated_at_fraction", R"({"v":1,)" + body + R"(,"updated_at":5.5})", std::nullopt },
    ReadCase { "updated_at_beyond_int64", R"({"v":1,)" + body + R"(,"updated_at":9223372036854775808})", std::nullopt },
    ReadCase { "user_id_number", R"({"v":1,"user_id":7,"refresh_token":"abcdefghijklmnop"})", std::nullopt },
    ReadCase { "token_breaks_rule", R"({"v":1,"user_id":"u1","refresh_token":"short"})", std::nullopt },
    ReadCase { "trailing_value", R"({"v":1,)" + body + R"(} {"v":1})", std::nullopt },
    ReadCase { "trailing_character", R"({"v":1,)" + body + "}x", std::nullopt },
    ReadCase { "leading_byte_order_mark", "\xEF\xBB\xBF{\"v\":1," + body + "}", std::nullopt },
    ReadCase { "trailing_no_break_space", "{\"v\":1," + body + "}\xC2\xA0", std::nullopt },
    ReadCase { "truncated", R"({"v":1,)" + body, std::nullopt },
    ReadCase { "bare_string", R"("u1")", std::nullopt },
    ReadCase { "empty", "", std::nullopt },
    ReadCase { "comment", "/*x*/{\"v\":1," + body + "}", std::nullopt }),
    [](auto const& test) { return test.param.name; });

TEST(NowMsTest, DropsTheFractionAndClampsBefore1970)
{
    EXPECT_EQ(detail::epoch_ms(duration_cast<system_clock::duration>(microseconds(900))), 0);
    EXPECT_EQ(detail::epoch_ms(duration_cast<system_clock::duration>(seconds(1))), 1000);
    EXPECT_EQ(detail::epoch_ms(duration_cast<system_clock::duration>(microseconds(1999))), 1);
    EXPECT_EQ(detail::epoch_ms(duration_cast<system_clock::duration>(seconds(-5))), 0);
}

} // namespace
