// Domain to ASCII (UTS #46 with the URL Standard's options) and Punycode.

#include "platform/url/host.h"
#include "platform/url/punycode.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using tavik::url::domain_to_ascii;
using tavik::url::punycode_decode;
using tavik::url::punycode_encode;

struct DomainCase {
    std::string_view name;
    std::string_view input;
    std::optional<std::string_view> expected; // nullopt: failure
};

void PrintTo(DomainCase const& c, std::ostream* out) { *out << c.name; }

class DomainToAsciiTest : public testing::TestWithParam<DomainCase> { };

TEST_P(DomainToAsciiTest, MatchesTable)
{
    auto const& c = GetParam();
    auto const ascii = domain_to_ascii(c.input);
    ASSERT_EQ(ascii.has_value(), c.expected.has_value()) << (ascii ? *ascii : "failure");
    if (ascii) {
        EXPECT_EQ(*ascii, *c.expected);
    }
}

constexpr std::optional<std::string_view> failure {};

std::string const long_ascii_label(100, 'a');
std::string const long_ascii_then_u = std::string(64, 'x') + "\u00FC";
std::string const long_ascii_then_u_ace = "xn--" + std::string(64, 'x') + "-ewg";

INSTANTIATE_TEST_SUITE_P(Url, DomainToAsciiTest, testing::Values(
    // Hyphens anywhere: CheckHyphens is off.
    DomainCase { "hyphens_3_4_ascii", "aa--", "aa--" },
    DomainCase { "hyphens_3_4_unicode", "a\u2020--", "xn--a---kp0a" },
    DomainCase { "leading_hyphen_ascii", "-x", "-x" },
    DomainCase { "leading_hyphen_unicode", "-\u2020", "xn----xhn" },
    DomainCase { "trailing_hyphen_beside_unicode", "x-.\u00DF", "x-.xn--zca" },
    DomainCase { "empty_labels_kept", "x..\u00DF", "x..xn--zca" },
    // VerifyDnsLength is off: no limit on a label's length.
    DomainCase { "long_ascii_label", long_ascii_label, long_ascii_label },
    DomainCase { "long_label_with_unicode", long_ascii_then_u, long_ascii_then_u_ace },
    // Valid in UTS #46 though not in IDNA2008.
    DomainCase { "snowman", "\u2603", "xn--n3h" },
    DomainCase { "snowman_label", "\u2603.example", "xn--n3h.example" },
    // Mapping: case, compatibility forms, ignored code points; nontransitional.
    DomainCase { "upper_case_unicode", "\u00C4\u00D6\u00DC", "xn--4ca0bs" },
    DomainCase { "roman_numeral", "\u2167", "viii" },
    DomainCase { "full_width", "\uFF21\uFF22\uFF23", "abc" },
    DomainCase { "soft_hyphen_ignored", "ex\u00ADample", "example" },
    DomainCase { "sharp_s_kept", "fa\u00DF", "xn--fa-hia" },
    DomainCase { "final_sigma_kept", "\u03C2", "xn--3xa" },
    DomainCase { "ideographic_full_stops", "a\u3002b\uFF0Ec\uFF61d", "a.b.c.d" },
    DomainCase { "disallowed", "a\u2488b", failure },
    DomainCase { "only_ignored", "\u00AD", failure },
    DomainCase { "maps_to_forbidden", "a\uFF05b", failure },
    DomainCase { "forbidden_ascii", "a<b", failure },
    // Normalization and marks.
    DomainCase { "decomposed_composes", "e\u0301", "xn--9ca" },
    DomainCase { "leading_combining_mark", "\u0301a", failure },
    // A-labels.
    DomainCase { "a_label_kept", "xn--zca.xn--zca", "xn--zca.xn--zca" },
    DomainCase { "a_label_lower_cased", "XN--ZCA", "xn--zca" },
    DomainCase { "a_label_beside_unicode", "xn--zca.\u00DF", "xn--zca.xn--zca" },
    DomainCase { "invalid_punycode", "xn--a", failure },
    DomainCase { "invalid_punycode_beside_valid", "xn--a.xn--zca", failure },
    DomainCase { "punycode_bad_digit", "xn--ls8h=", failure },
    DomainCase { "punycode_with_unicode", "xn--te\u0161la", failure },
    DomainCase { "empty_punycode", "xn--", failure },
    DomainCase { "punycode_of_ascii", "xn--abc-", failure },
    DomainCase { "punycode_not_nfc", "xn--e-xbb", failure },
    DomainCase { "punycode_of_disallowed", "xn--a-ecp", failure },
    // A decoded label that begins with "xn--" again.
    DomainCase { "punycode_of_a_label", "xn--xn---epa", failure },
    // CheckBidi.
    DomainCase { "rtl_label", "\u05D0", "xn--4db" },
    DomainCase { "rtl_then_digit", "\u05D0" "1", "xn--1-zhc" },
    DomainCase { "ltr_label_beside_rtl", "\u05D0.a", "xn--4db.a" },
    DomainCase { "digit_label_beside_rtl", "1.\u05D0", failure },
    DomainCase { "empty_label_beside_rtl", "a..\u05D0", "a..xn--4db" },
    DomainCase { "rtl_in_ltr_label", "ab\u05D0", failure },
    DomainCase { "arabic_and_european_digits", "\u0628\u0661" "1", failure },
    DomainCase { "arabic_and_extended_digits", "\u0628\u0661\u06F1", failure },
    // CheckJoiners.
    DomainCase { "zwj_after_virama", "a\u094D\u200D", "xn--a-1xd685o" },
    DomainCase { "zwj_alone", "\u200D", failure },
    DomainCase { "zwnj_between_joining_letters", "\u0628\u200C\u0628", "xn--ngba799q" },
    DomainCase { "zwnj_between_latin_letters", "a\u200Cb", failure }),
    [](auto const& test) { return std::string(test.param.name); });

std::u32string const arabic = U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F";
std::u32string const chinese = U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587";
std::u32string const japanese = U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F";

TEST(PunycodeTest, KnownEncodings)
{
    struct Case {
        std::u32string_view decoded;
        std::string_view encoded;
    };
    for (auto const& c : { Case { arabic, "egbpdaj6bu4bxfgehfvwxn" }, Case { chinese, "ihqwcrb4cv8a8dqg056pqjye" },
             Case { japanese, "3B-ww4c5e180e575a65lsy2b" }, Case { U"-> $1.00 <-", "-> $1.00 <--" },
             Case { U"\u00FC", "tda" }, Case { U"a\u00FCb\u00FC", "ab-xkab" } }) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(punycode_encode(c.decoded), c.encoded);
        EXPECT_EQ(punycode_decode(c.encoded), std::u32string(c.decoded));
    }
    // Digits are read in either case.
    EXPECT_EQ(punycode_decode("3B-WW4C5E180E575A65LSY2B"), japanese);
}

TEST(PunycodeTest, DecodingFailures)
{
    for (std::string_view bad : { "ls8h=", "99", "-", "-abc", "\xC3\xBC-tda", "99999999999a" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(punycode_decode(bad), std::nullopt);
    }
    // Well-formed Punycode for what is not a scalar value.
    for (char32_t not_scalar : { char32_t { 0xD800 }, char32_t { 0x110000 } }) {
        auto const encoded = punycode_encode(std::u32string(1, not_scalar));
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(punycode_decode(*encoded), std::nullopt);
    }
}

// A long label with many different code points in a scrambled order goes
// there and back unchanged.
TEST(PunycodeTest, LongLabelRoundTrip)
{
    std::u32string label;
    std::uint32_t state = 1;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        label += i % 7 == 0 ? U'a' + (state >> 16) % 26 : 0x4E00 + (state >> 8) % 0x5000;
    }
    auto const encoded = punycode_encode(label);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(punycode_decode(*encoded), label);
}

TEST(PunycodeTest, EncodingOverflowFails)
{
    std::u32string label(2000, U'a');
    label += U'\U0010FFFD';
    EXPECT_EQ(punycode_encode(label), std::nullopt);
}

} // namespace
