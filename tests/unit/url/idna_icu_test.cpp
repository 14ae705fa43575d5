// Domain to ASCII against ICU's UTS #46 processing, for every code point in
// several settings and for combinations that exercise normalization, the bidi
// rule and the joiner rules.

#include "platform/url/host.h"
#include "platform/url/punycode.h"

#include "tests/support/icu_domain_to_ascii.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unorm2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string utf8(std::u32string_view text)
{
    std::vector<UChar> utf16(text.size() * 2 + 1);
    std::string out(text.size() * 4 + 1, '\0');
    int32_t utf16_length = 0;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF32(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length,
        reinterpret_cast<UChar32 const*>(text.data()), static_cast<int32_t>(text.size()), &status);
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(), utf16_length, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string show(std::optional<std::string> const& result) { return result ? '"' + *result + '"' : "failure"; }

// Runs every domain that `each` produces through both and reports the first
// differences.
void expect_same_as_icu(std::function<void(std::function<void(std::u32string const&)> const&)> const& each)
{
    tavik::test::IcuDomainToAscii const icu;
    ASSERT_TRUE(icu.ready()) << icu.error();
    std::size_t differ = 0;
    std::size_t checked = 0;
    each([&](std::u32string const& domain) {
        auto const input = utf8(domain);
        auto const expected = icu(input);
        auto const ours = tavik::url::domain_to_ascii(input);
        std::optional<std::string> const got = ours ? std::optional(*ours) : std::nullopt;
        ++checked;
        if (got != expected && ++differ <= 20) {
            std::string points;
            for (char32_t c : domain) {
                char point[16];
                std::snprintf(point, sizeof point, " U+%04X", static_cast<unsigned>(c));
                points += point;
            }
            ADD_FAILURE() << "input" << points << " (" << input << "): ICU " << show(expected) << ", ours " << show(got);
        }
    });
    EXPECT_EQ(differ, 0u) << "of " << checked << " domains";
}

bool is_scalar(char32_t c) { return c < 0xD800 || c > 0xDFFF; }

template <typename Visit>
void each_code_point(Visit const& visit)
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (is_scalar(c))
            visit(c);
}

TEST(IdnaIcuTest, EveryCodePointAlone)
{
    expect_same_as_icu([](auto const& check) { each_code_point([&](char32_t c) { check(std::u32string(1, c)); }); });
}

// Code points that ICU does not map to U+FFFD: the ones worth trying in context.
std::vector<char32_t> const& allowed_code_points()
{
    static std::vector<char32_t> const points = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto const* uts46 = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
        std::vector<char32_t> out;
        each_code_point([&](char32_t c) {
            UChar in[2];
            int32_t length = 0;
            U16_APPEND_UNSAFE(in, length, static_cast<UChar32>(c));
            UChar mapped[32];
            UErrorCode error = U_ZERO_ERROR;
            auto const n = unorm2_normalize(uts46, in, length, mapped, 32, &error);
            if (U_SUCCESS(error) && !(n == 1 && mapped[0] == 0xFFFD))
                out.push_back(c);
        });
        return out;
    }();
    return points;
}

TEST(IdnaIcuTest, EveryCodePointInContext)
{
    expect_same_as_icu([](auto const& check) {
        for (char32_t c : allowed_code_points()) {
            check(std::u32string { U'a', c });                   // after a letter: marks, composition
            check(std::u32string { U'\u05D0', c });              // in a right-to-left label
            check(std::u32string { U'a', c, U'.', U'\u05D0' }); // in a left-to-right label of a bidi domain
            check(std::u32string { U'a', c, U'\u200D' });        // before a joiner: viramas
            check(std::u32string { U'\u1820', U'\u200C', c });   // right of a ZWNJ
            check(std::u32string { c, U'\u200C', U'\u1820' });   // left of a ZWNJ
            check(std::u32string { U'\u1820', c, U'\u200C', U'\u1820' }); // transparent or not
            check(std::u32string { c, U'.', c });
        }
    });
}

// A-labels that decode to every code point: the status and NFC checks of
// decoded labels.
TEST(IdnaIcuTest, EveryCodePointAsPunycode)
{
    expect_same_as_icu([](auto const& check) {
        each_code_point([&](char32_t c) {
            for (std::u32string const& label : { std::u32string { c }, std::u32string { U'a', c } }) {
                auto const encoded = tavik::url::punycode_encode(label);
                ASSERT_TRUE(encoded.has_value());
                std::u32string domain = U"xn--";
                for (char e : *encoded)
                    domain += static_cast<char32_t>(e);
                check(domain);
            }
        });
    });
}

// Canonical decompositions must compose back, and combining marks reorder.
TEST(IdnaIcuTest, Normalization)
{
    expect_same_as_icu([](auto const& check) {
        UErrorCode status = U_ZERO_ERROR;
        auto const* nfd = unorm2_getNFDInstance(&status);
        each_code_point([&](char32_t c) {
            UChar d[32];
            UErrorCode error = U_ZERO_ERROR;
            auto const n = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), d, 32, &error);
            if (n <= 0)
                return;
            std::u32string decomposed;
            for (int32_t i = 0; i < n;) {
                UChar32 p;
                U16_NEXT(d, i, n, p);
                decomposed += static_cast<char32_t>(p);
            }
            check(decomposed);
            check(U"a" + decomposed + U"\u0323");
        });
        each_code_point([&](char32_t c) {
            if (u_getCombiningClass(static_cast<UChar32>(c)) == 0)
                return;
            for (char32_t base : { U'a', U'e', U'\u0915', U'\u05D0' }) {
                check(std::u32string { base, c, U'\u0301' });
                check(std::u32string { base, U'\u0301', c });
                check(std::u32string { base, c, U'\u0323', U'\u0302' });
            }
        });
        // Hangul: every leading and vowel jamo, then some trailing ones.
        for (char32_t l = 0x1100; l < 0x1113; ++l)
            for (char32_t v = 0x1161; v < 0x1176; ++v)
                for (char32_t t : { 0u, 0x11A7u, 0x11A8u, 0x11C2u, 0x11C3u })
                    check(t ? std::u32string { l, v, t } : std::u32string { l, v });
    });
}

// Every sequence up to a length over characters of each bidi class, as one
// label and as a label beside a left-to-right or a right-to-left one.
TEST(IdnaIcuTest, BidiRule)
{
    // L, R, AL, EN, AN, ES, CS, ET, ON, NSM, and a Hebrew point.
    std::u32string const classes = U"a\u05D0\u0628" U"1\u0660+,$!\u0300\u05B0";
    expect_same_as_icu([&](auto const& check) {
        std::vector<std::u32string> labels { U"" };
        for (int length = 1; length <= 3; ++length) {
            std::vector<std::u32string> longer;
            for (auto const& label : labels)
                if (static_cast<int>(label.size()) == length - 1)
                    for (char32_t c : classes)
                        longer.push_back(label + c);
            labels.insert(labels.end(), longer.begin(), longer.end());
        }
        for (auto const& label : labels) {
            check(label);
            check(label + U".a");
            check(U"a." + label);
            check(label + U".\u05D0");
            check(U"\u05D0." + label);
            check(label + U"..\u05D0");
            check(U"xn--4db." + label);
        }
    });
}

// Sequences over joiners, a virama and characters of each joining type.
TEST(IdnaIcuTest, JoinerRules)
{
    // ZWNJ, ZWJ, virama, Devanagari KA, D, R, L (Phags-pa), T (Arabic fatha),
    // T (Mongolian), U, C (tatweel), and a Mongolian D.
    std::u32string const pieces = U"\u200C\u200D\u094D\u0915\u0628\u0627\uA872\u064B\u180B" U"a\u0640\u1820";
    expect_same_as_icu([&](auto const& check) {
        std::u32string label;
        std::function<void(int)> grow = [&](int left) {
            check(label);
            if (left == 0)
                return;
            for (char32_t c : pieces) {
                label += c;
                grow(left - 1);
                label.pop_back();
            }
        };
        grow(4);
    });
}

// Domains with dots from mapping, empty labels, long labels, and A-labels.
TEST(IdnaIcuTest, DomainShapes)
{
    expect_same_as_icu([](auto const& check) {
        for (std::u32string_view const domain : { U"a\u2488b", U"\u3002", U"a\uFF0E\uFF61b", U"..", U"\u00FC..", U"..\u00FC",
                 U"xn--", U"xn--.a", U"xn---", U"xn--a-", U"xn--zca-", U"XN--ZCA", U"Xn--zCa.\u00DF", U"xn--tda",
                 U"xn--ls8h", U"xn--n3h", U"\u2603", U"a\u2020--", U"-\u2020", U"xn--a.\u00DF", U"\u0663\u06F3",
                 U"xn--zca\u00FC", U"\u00DF\u03C2\u200C\u200D", U"\u2260\u226E\u226F", U"a\u0338", U"=\u0338",
                 U"\u0628\u0661\u06F1", U"\u05D0\u0031\u0661" })
            check(std::u32string(domain));
        for (std::size_t length : { 62u, 63u, 64u, 200u, 500u }) {
            std::u32string label(length, U'\u00FC');
            check(label);
            check(U"a." + label);
            label[length / 2] = U'a';
            check(label + U".com");
        }
        // Long labels of many different code points, scrambled, and their A-labels
        // (ICU refuses to decode much longer ones).
        std::uint32_t state = 7;
        for (std::size_t length : { 100u, 129u, 300u }) {
            std::u32string label;
            for (std::size_t i = 0; i < length; ++i) {
                state = state * 1103515245u + 12345u;
                label += i % 5 == 0 ? U'a' + (state >> 16) % 26 : 0x4E00 + (state >> 8) % 0x5000;
            }
            check(label);
            auto const encoded = tavik::url::punycode_encode(label);
            ASSERT_TRUE(encoded.has_value());
            check(U"xn--" + std::u32string(encoded->begin(), encoded->end()));
        }
    });
}

} // namespace
