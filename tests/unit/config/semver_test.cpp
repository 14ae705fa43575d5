// Tests of the strict semantic-version parser.
#include "config/semver.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tavik::config {
namespace {

struct SemVerCase {
    std::string_view name;
    std::string_view text;
    std::expected<SemVer, SemVerError> expected;
};
void PrintTo(SemVerCase const& c, std::ostream* out) { *out << c.name; }

class ParseSemVerTest : public testing::TestWithParam<SemVerCase> { };

TEST_P(ParseSemVerTest, MatchesTable)
{
    auto const& c = GetParam();
    auto parsed = parse_semver(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->major, c.expected->major);
        EXPECT_EQ(parsed->minor, c.expected->minor);
        EXPECT_EQ(parsed->patch, c.expected->patch);
        EXPECT_EQ(parsed->pre_release, c.expected->pre_release);
        EXPECT_EQ(parsed->build_metadata, c.expected->build_metadata);
    } else {
        EXPECT_EQ(parsed.error(), c.expected.error());
    }
}

SemVer version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::string pre = {},
    std::string build = {})
{
    return SemVer { major, minor, patch, std::move(pre), std::move(build) };
}

std::unexpected<SemVerError> fails(SemVerError e) { return std::unexpected(e); }

INSTANTIATE_TEST_SUITE_P(SemVer, ParseSemVerTest, testing::Values(
    SemVerCase { "plain", "1.0.0", version(1, 0, 0) },
    SemVerCase { "multi_digit", "10.20.300", version(10, 20, 300) },
    SemVerCase { "all_zero", "0.0.0", version(0, 0, 0) },
    SemVerCase { "largest_number", "18446744073709551615.0.0", version(18446744073709551615u, 0, 0) },
    SemVerCase { "pre_release", "1.0.0-alpha.1", version(1, 0, 0, "alpha.1") },
    SemVerCase { "pre_release_with_hyphens", "1.0.0-x-y--z.0", version(1, 0, 0, "x-y--z.0") },
    SemVerCase { "pre_release_alnum_leading_zero", "1.0.0-0a", version(1, 0, 0, "0a") },
    SemVerCase { "build_only", "1.0.0+build.007", version(1, 0, 0, {}, "build.007") },
    SemVerCase { "pre_and_build", "1.2.3-rc.1+sha-5114f85", version(1, 2, 3, "rc.1", "sha-5114f85") },
    SemVerCase { "hyphen_in_build_only", "1.0.0+a-b", version(1, 0, 0, {}, "a-b") },

    SemVerCase { "empty", "", fails(SemVerError::MissingPart) },
    SemVerCase { "two_parts", "1.0", fails(SemVerError::MissingPart) },
    SemVerCase { "four_parts", "1.0.0.0", fails(SemVerError::NotANumber) },
    SemVerCase { "empty_minor", "1..0", fails(SemVerError::MissingPart) },
    SemVerCase { "leading_v", "v1.0.0", fails(SemVerError::NotANumber) },
    SemVerCase { "surrounding_space", " 1.0.0", fails(SemVerError::NotANumber) },
    SemVerCase { "sign", "+1.0.0", fails(SemVerError::MissingPart) },
    SemVerCase { "leading_zero_major", "01.0.0", fails(SemVerError::LeadingZero) },
    SemVerCase { "leading_zero_patch", "1.0.00", fails(SemVerError::LeadingZero) },
    SemVerCase { "overflow", "18446744073709551616.0.0", fails(SemVerError::Overflow) },
    SemVerCase { "empty_pre_release", "1.0.0-", fails(SemVerError::BadPreRelease) },
    SemVerCase { "empty_pre_release_identifier", "1.0.0-a..b", fails(SemVerError::BadPreRelease) },
    SemVerCase { "pre_release_bad_char", "1.0.0-a_b", fails(SemVerError::BadPreRelease) },
    SemVerCase { "pre_release_numeric_leading_zero", "1.0.0-01", fails(SemVerError::LeadingZero) },
    SemVerCase { "empty_build", "1.0.0+", fails(SemVerError::BadBuildMetadata) },
    SemVerCase { "second_plus", "1.0.0+a+b", fails(SemVerError::BadBuildMetadata) },
    SemVerCase { "build_trailing_dot", "1.0.0+a.", fails(SemVerError::BadBuildMetadata) }),
    [](auto const& test) { return std::string(test.param.name); });

} // namespace
} // namespace tavik::config
