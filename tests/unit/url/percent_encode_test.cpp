// The percent-encode sets, percent-decoding and the UTF-8 clean-up before parsing.

#include "platform/url/percent_encode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

using tavik::url::EncodeSet;

struct SetCase {
    std::string_view name;
    EncodeSet set;
    // Every ASCII byte from 0x20 to 0x7E the set encodes, in byte order.
    std::string_view encoded;
};

void PrintTo(SetCase const& c, std::ostream* out) { *out << c.name; }

class EncodeSetTest : public testing::TestWithParam<SetCase> { };

TEST_P(EncodeSetTest, EncodesExactlyItsBytes)
{
    auto const& c = GetParam();
    std::string printable;
    for (unsigned b = 0x20; b < 0x7F; ++b)
        if (tavik::url::in_encode_set(static_cast<unsigned char>(b), c.set))
            printable += static_cast<char>(b);
    EXPECT_EQ(printable, c.encoded);
    // C0 controls, DEL and every non-ASCII byte, in every set.
    for (unsigned b : { 0x00U, 0x09U, 0x1FU, 0x7FU, 0x80U, 0xC3U, 0xFFU })
        EXPECT_TRUE(tavik::url::in_encode_set(static_cast<unsigned char>(b), c.set)) << b;
}

INSTANTIATE_TEST_SUITE_P(Url, EncodeSetTest, testing::Values(
    SetCase { "c0_control", EncodeSet::C0Control, "" },
    SetCase { "fragment", EncodeSet::Fragment, " \"<>`" },
    SetCase { "query", EncodeSet::Query, " \"#<>" },
    SetCase { "special_query", EncodeSet::SpecialQuery, " \"#'<>" },
    SetCase { "path", EncodeSet::Path, " \"#<>?^`{}" },
    SetCase { "userinfo", EncodeSet::Userinfo, " \"#/:;<=>?@[\\]^`{|}" },
    SetCase { "component", EncodeSet::Component, " \"#$%&+,/:;<=>?@[\\]^`{|}" }),
    [](auto const& test) { return std::string(test.param.name); });

TEST(PercentEncodeTest, EncodesWithUpperHexAndKeepsTheRest)
{
    std::string out = "x";
    tavik::url::append_percent_encoded(out, "Say what\xE2\x80\xBD", EncodeSet::Userinfo);
    EXPECT_EQ(out, "xSay%20what%E2%80%BD");
    out.clear();
    tavik::url::append_percent_encoded(out, "a%2fb", EncodeSet::Path);
    EXPECT_EQ(out, "a%2fb");
}

TEST(PercentDecodeTest, DecodesOnlyWholeEscapes)
{
    struct {
        std::string_view input, decoded;
    } const cases[] = {
        { "%25%s%1G", "%%s%1G" },
        { "a%2Eb%2ec", "a.b.c" },
        { "%e2%98%83", "\xE2\x98\x83" },
        { "%", "%" },
        { "%4", "%4" },
        { "%41%", "A%" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(tavik::url::percent_decode(c.input), c.decoded) << c.input;
}

TEST(Utf8Test, IllFormedSequencesBecomeReplacementCharacters)
{
    struct {
        std::string_view input, scrubbed;
        std::size_t valid_prefix;
    } const cases[] = {
        { "plain", "plain", 5 },
        { "\xC3\xA9\xE2\x98\x83\xF0\x9F\x92\xA9", "\xC3\xA9\xE2\x98\x83\xF0\x9F\x92\xA9", 9 },
        { "a\xFF" "b", "a\xEF\xBF\xBD" "b", 1 },
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 0 },       // overlong
        { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0 }, // surrogate
        { "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0 }, // above U+10FFFF
        { "\xE2\x98x", "\xEF\xBF\xBDx", 0 },                   // one U+FFFD for a cut sequence
        { "ok\xF0\x9F\x92", "ok\xEF\xBF\xBD", 2 },             // cut at the end
    };
    for (auto const& c : cases) {
        EXPECT_EQ(tavik::url::scrub_utf8(c.input), c.scrubbed);
        EXPECT_EQ(tavik::url::valid_utf8_prefix(c.input), c.valid_prefix);
    }
}

} // namespace
