// The host parser and its IPv4/IPv6 pieces.

#include "platform/url/host.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

using tavik::url::parse_host;

struct HostCase {
    std::string_view name;
    std::string_view input;
    bool is_opaque;
    std::optional<std::string_view> expected; // nullopt: failure
};

void PrintTo(HostCase const& c, std::ostream* out) { *out << c.name; }

class HostParseTest : public testing::TestWithParam<HostCase> { };

TEST_P(HostParseTest, MatchesTable)
{
    auto const& c = GetParam();
    auto host = parse_host(c.input, c.is_opaque);
    ASSERT_EQ(host.has_value(), c.expected.has_value());
    if (host) {
        EXPECT_EQ(*host, *c.expected);
    }
}

constexpr std::optional<std::string_view> failure {};

// The standard's own table, in both columns.
INSTANTIATE_TEST_SUITE_P(Url, HostParseTest, testing::Values(
    HostCase { "domain_lower_cased", "EXAMPLE.COM", false, "example.com" },
    HostCase { "opaque_keeps_case", "EXAMPLE.COM", true, "EXAMPLE.COM" },
    HostCase { "domain_percent_decoded", "example%2Ecom", false, "example.com" },
    HostCase { "opaque_not_decoded", "example%2Ecom", true, "example%2Ecom" },
    HostCase { "domain_idna", "faß.example", false, "xn--fa-hia.example" },
    HostCase { "opaque_utf8_encoded", "faß.example", true, "fa%C3%9F.example" },
    HostCase { "zero_is_ipv4", "0", false, "0.0.0.0" },
    HostCase { "opaque_zero", "0", true, "0" },
    HostCase { "encoded_zero_is_ipv4", "%30", false, "0.0.0.0" },
    HostCase { "zero_x_is_ipv4", "0x", false, "0.0.0.0" },
    HostCase { "all_ones", "0xffffffff", false, "255.255.255.255" },
    HostCase { "one_too_many", "4294967296", false, failure },
    HostCase { "three_parts", "1.2.65535", false, "1.2.255.255" },
    HostCase { "ipv6_either_way", "[0:0::1]", true, "[::1]" },
    HostCase { "ipv6_encoded_bracket", "[0:0::1%5D", false, failure },
    HostCase { "ipv6_encoded_digit", "[0:0::%31]", false, failure },
    HostCase { "bad_octal", "09", false, failure },
    HostCase { "opaque_09", "09", true, "09" },
    HostCase { "domain_ending_in_number", "example.255", false, failure },
    HostCase { "opaque_ending_in_number", "example.255", true, "example.255" },
    HostCase { "forbidden_domain_code_point", "example^example", false, failure },
    HostCase { "forbidden_percent_after_decoding", "a%25b", false, failure },
    HostCase { "ipv6_all_zero", "[::]", false, "[::]" },
    HostCase { "ipv6_single_zero_not_compressed", "[1:2:3:4:5:6:0:8]", false, "[1:2:3:4:5:6:0:8]" },
    HostCase { "ipv6_first_longest_run", "[0:f:0:0:f:f:0:0]", false, "[0:f::f:f:0:0]" },
    HostCase { "ipv6_leading_single_colon", "[:1]", false, failure },
    HostCase { "ipv6_trailing_colon", "[1:2:3:]", false, failure },
    HostCase { "ipv6_too_many_pieces", "[1:2:3:4:5:6:7:8:9]", false, failure },
    HostCase { "ipv6_ipv4_too_late", "[1:1:1:1:1:1:1:127.0.0.1]", false, failure },
    HostCase { "ipv6_ipv4_leading_zero", "[ffff::127.00.0.1]", false, failure },
    HostCase { "ipv6_ipv4_too_few_parts", "[ffff::127.0.0]", false, failure },
    HostCase { "invalid_utf8_after_decoding", "%FF.example", false, failure },
    // Percent-decoding, then IDNA, then the IPv4 check.
    HostCase { "snowman_percent_encoded", "%e2%98%83", false, "xn--n3h" },
    HostCase { "disallowed_percent_encoded", "a%E2%92%88b", false, failure },
    HostCase { "opaque_not_idna", "a\u2488b", true, "a%E2%92%88b" },
    HostCase { "full_width_digits_are_ipv4", "\uFF11\uFF12\uFF17.0.0.1", false, "127.0.0.1" },
    HostCase { "ideographic_full_stop_in_ipv4", "127\u30020.0.1", false, "127.0.0.1" },
    HostCase { "ipv6_embedded_ipv4", "[::ffff:192.168.0.1]", false, "[::ffff:c0a8:1]" },
    HostCase { "ipv6_two_compressions", "[1::2::3]", false, failure },
    HostCase { "ipv6_unclosed", "[::1", false, failure },
    HostCase { "ipv6_five_digit_piece", "[12345::]", false, failure }),
    [](auto const& test) { return std::string(test.param.name); });

} // namespace
