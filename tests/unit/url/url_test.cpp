// The URL parser and serializer against the standard's examples and the
// addresses this system meets.

#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using tavik::url::parse;

// Parses `input` against `base` when there is one, which must parse itself.
std::expected<tavik::url::Url, tavik::url::ParseError> parse_against(std::string_view input, std::optional<std::string_view> base)
{
    if (!base)
        return parse(input);
    auto parsed = parse(*base);
    if (!parsed) {
        ADD_FAILURE() << "base " << *base;
        return parsed;
    }
    return parse(input, &*parsed);
}

struct ParseCase {
    std::string_view name;
    std::string_view input;
    std::optional<std::string_view> base;
    // nullopt: parsing fails.
    std::optional<std::string_view> href;
    std::string_view hostname {};
    std::string_view port {};
    std::string_view origin {};
};

void PrintTo(ParseCase const& c, std::ostream* out) { *out << c.name; }

class UrlParseTest : public testing::TestWithParam<ParseCase> { };

TEST_P(UrlParseTest, MatchesTable)
{
    auto const& c = GetParam();
    auto url = parse_against(c.input, c.base);
    ASSERT_EQ(url.has_value(), c.href.has_value());
    if (!url)
        return;
    EXPECT_EQ(url->href(), *c.href);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->origin(), c.origin);
}

using Href = std::optional<std::string_view>;
constexpr Href failure {};
constexpr std::optional<std::string_view> no_base {};

INSTANTIATE_TEST_SUITE_P(Url, UrlParseTest, testing::Values(
    // Scheme and host are lower-cased; a default port is dropped.
    ParseCase { "upper_case_scheme_and_host", "HTTPS://Panel.Tavik.EXAMPLE/Home", no_base,
        "https://panel.tavik.example/Home", "panel.tavik.example", "", "https://panel.tavik.example" },
    ParseCase { "default_port_dropped", "https://host.example:443/", no_base, "https://host.example/", "host.example", "", "https://host.example" },
    ParseCase { "default_port_with_leading_zeros", "http://host.example:0080/", no_base, "http://host.example/", "host.example", "", "http://host.example" },
    ParseCase { "explicit_port_kept", "https://host.example:8443/a", no_base, "https://host.example:8443/a", "host.example", "8443", "https://host.example:8443" },
    ParseCase { "http_default_is_not_https_default", "http://host.example:443/", no_base, "http://host.example:443/", "host.example", "443", "http://host.example:443" },
    ParseCase { "empty_port", "http://host.example:/", no_base, "http://host.example/", "host.example", "", "http://host.example" },
    ParseCase { "highest_port", "http://h.example:65535/", no_base, "http://h.example:65535/", "h.example", "65535", "http://h.example:65535" },
    ParseCase { "port_out_of_range", "http://h.example:65536/", no_base, failure },
    ParseCase { "port_not_digits", "https://example.com:demo", no_base, failure },
    ParseCase { "sub_domains", "https://a.b.maker.example/x?y#z", no_base, "https://a.b.maker.example/x?y#z", "a.b.maker.example", "", "https://a.b.maker.example" },
    // User information.
    ParseCase { "user_information", "https://user:password@example.org/", no_base, "https://user:password@example.org/", "example.org", "", "https://example.org" },
    ParseCase { "last_at_sign_ends_user_information", "https://us@er:p@ss@host.example/", no_base,
        "https://us%40er:p%40ss@host.example/", "host.example", "", "https://host.example" },
    ParseCase { "user_information_encoded", "https://a b:c;d@host.example/", no_base, "https://a%20b:c%3Bd@host.example/", "host.example", "", "https://host.example" },
    ParseCase { "user_information_without_host", "https://user:pass@", no_base, failure },
    ParseCase { "empty_credentials_dropped", "http://:@host.example/", no_base, "http://host.example/", "host.example", "", "http://host.example" },
    // IDNA and percent-encoded hosts.
    ParseCase { "idna_upper_case", "https://ÉXAMPLE.com/", no_base, "https://xn--xample-9ua.com/", "xn--xample-9ua.com", "", "https://xn--xample-9ua.com" },
    ParseCase { "idna_sharp_s_not_transitional", "https://faß.example/", no_base, "https://xn--fa-hia.example/", "xn--fa-hia.example", "", "https://xn--fa-hia.example" },
    ParseCase { "idna_full_width", "http://Ｅｘａｍｐｌｅ.com/", no_base, "http://example.com/", "example.com", "", "http://example.com" },
    ParseCase { "idna_ideographic_full_stop", "http://a\xE3\x80\x82" "b/", no_base, "http://a.b/", "a.b", "", "http://a.b" },
    ParseCase { "punycode_kept", "https://xn--nxasmq6b.com/", no_base, "https://xn--nxasmq6b.com/", "xn--nxasmq6b.com", "", "https://xn--nxasmq6b.com" },
    ParseCase { "invalid_punycode", "https://xn--a.com/", no_base, failure },
    ParseCase { "idna_hyphens_3_4", "https://a\u2020--/", no_base, "https://xn--a---kp0a/", "xn--a---kp0a", "", "https://xn--a---kp0a" },
    ParseCase { "idna_leading_hyphen", "https://-\u2020/", no_base, "https://xn----xhn/", "xn----xhn", "", "https://xn----xhn" },
    ParseCase { "idna_percent_encoded_snowman", "https://%e2%98%83/", no_base, "https://xn--n3h/", "xn--n3h", "", "https://xn--n3h" },
    ParseCase { "ascii_hyphens_allowed", "http://a--b.example/", no_base, "http://a--b.example/", "a--b.example", "", "http://a--b.example" },
    ParseCase { "percent_encoded_host", "https://exa%41mple.com/", no_base, "https://exaample.com/", "exaample.com", "", "https://exaample.com" },
    ParseCase { "percent_encoded_localhost", "file://loc%61lhost/", no_base, "file:///", "", "", "null" },
    ParseCase { "percent_encoded_forbidden_host", "https://exa%23mple.org", no_base, failure },
    ParseCase { "zero_width_space_host", "https://ex%E2%80%8Bample/", no_base, "https://example/", "example", "", "https://example" },
    ParseCase { "space_in_host", "https://exa mple.com", no_base, failure },
    ParseCase { "nul_in_host", std::string_view("http://h\0/", 10), no_base, failure },
    // IPv4, the numeric forms included.
    ParseCase { "ipv4_hex_and_short", "http://0x7f.1/", no_base, "http://127.0.0.1/", "127.0.0.1", "", "http://127.0.0.1" },
    ParseCase { "ipv4_single_number", "http://2130706433/", no_base, "http://127.0.0.1/", "127.0.0.1", "", "http://127.0.0.1" },
    ParseCase { "ipv4_octal", "http://0177.0.0.1/", no_base, "http://127.0.0.1/", "127.0.0.1", "", "http://127.0.0.1" },
    ParseCase { "ipv4_trailing_dot", "http://1.2.3.4./", no_base, "http://1.2.3.4/", "1.2.3.4", "", "http://1.2.3.4" },
    ParseCase { "ipv4_percent_encoded", "http://%30%78%37%66.1/", no_base, "http://127.0.0.1/", "127.0.0.1", "", "http://127.0.0.1" },
    ParseCase { "ipv4_zero_x_alone", "http://0x/", no_base, "http://0.0.0.0/", "0.0.0.0", "", "http://0.0.0.0" },
    ParseCase { "ipv4_too_many_parts", "http://1.2.3.4.5/", no_base, failure },
    ParseCase { "ipv4_part_out_of_range", "http://1.2.3.256/", no_base, failure },
    ParseCase { "ipv4_bad_octal", "http://09/", no_base, failure },
    ParseCase { "ends_in_a_number_not_ipv4", "https://test.42", no_base, failure },
    ParseCase { "ipv4_opaque_for_non_special", "sc://0x7f.1/", no_base, "sc://0x7f.1/", "0x7f.1", "", "null" },
    // IPv6, compressed when serialized.
    ParseCase { "ipv6_loopback", "http://[0:0::1]:8080/", no_base, "http://[::1]:8080/", "[::1]", "8080", "http://[::1]:8080" },
    ParseCase { "ipv6_longest_zero_run", "http://[1:0:0:2:0:0:0:3]/", no_base, "http://[1:0:0:2::3]/", "[1:0:0:2::3]", "", "http://[1:0:0:2::3]" },
    ParseCase { "ipv6_upper_hex", "http://[2001:DB8::A]/", no_base, "http://[2001:db8::a]/", "[2001:db8::a]", "", "http://[2001:db8::a]" },
    ParseCase { "ipv6_embedded_ipv4", "http://[::ffff:127.0.0.1]/", no_base, "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]", "", "http://[::ffff:7f00:1]" },
    ParseCase { "ipv6_unclosed", "https://[::1", no_base, failure },
    ParseCase { "ipv6_double_compression", "http://[1::1::1]/", no_base, failure },
    ParseCase { "ipv6_too_few_pieces", "https://[1:2:3]", no_base, failure },
    ParseCase { "ipv6_bad_embedded_ipv4", "https://[ffff::127.0.0.4000]", no_base, failure },
    ParseCase { "not_ipv6", "http://[www.example.com]/", no_base, failure },
    // Backslashes, dot segments, clean-up.
    ParseCase { "backslashes_in_special_url", "https:\\\\host.example\\a\\b", no_base, "https://host.example/a/b", "host.example", "", "https://host.example" },
    ParseCase { "backslash_in_non_special_path", "sc://h/a\\b", no_base, "sc://h/a\\b", "h", "", "null" },
    ParseCase { "many_slashes", "https://////example.com///", no_base, "https://example.com///", "example.com", "", "https://example.com" },
    ParseCase { "dot_segments", "https://example.com/././foo", no_base, "https://example.com/foo", "example.com", "", "https://example.com" },
    ParseCase { "encoded_dot_segments", "http://example.com/a/%2e%2E/b/%2e/c", no_base, "http://example.com/b/c", "example.com", "", "http://example.com" },
    ParseCase { "dot_dot_above_root", "https://EXAMPLE.com/../x", no_base, "https://example.com/x", "example.com", "", "https://example.com" },
    ParseCase { "trailing_dot_dot", "http://h.example/usr/..", no_base, "http://h.example/", "h.example", "", "http://h.example" },
    ParseCase { "space_in_path", "https://example.org/foo bar", no_base, "https://example.org/foo%20bar", "example.org", "", "https://example.org" },
    ParseCase { "clean_up", " \x01 https://h.example/a\tb\nc\r \x1F", no_base, "https://h.example/abc", "h.example", "", "https://h.example" },
    ParseCase { "brackets_kept", "https://example.com/[]?[]#[]", no_base, "https://example.com/[]?[]#[]", "example.com", "", "https://example.com" },
    ParseCase { "lone_percent_kept", "https://example/%?%#%", no_base, "https://example/%?%#%", "example", "", "https://example" },
    // Query and fragment percent-encode sets.
    ParseCase { "special_query_encodes_quote", "http://h/?a'b\"c<d>e f`", no_base, "http://h/?a%27b%22c%3Cd%3Ee%20f`", "h", "", "http://h" },
    ParseCase { "non_special_query_keeps_quote", "sc://h/?a'b", no_base, "sc://h/?a'b", "h", "", "null" },
    ParseCase { "fragment_set", "http://h/#a`b<c> d\"#", no_base, "http://h/#a%60b%3Cc%3E%20d%22#", "h", "", "http://h" },
    ParseCase { "non_ascii_path_query_fragment", "http://h/é?é#é", no_base, "http://h/%C3%A9?%C3%A9#%C3%A9", "h", "", "http://h" },
    // Relative references.
    ParseCase { "relative_path", "example", "https://example.com/demo", "https://example.com/example", "example.com", "", "https://example.com" },
    ParseCase { "relative_parent", "../c", "http://a.example/b/c/d", "http://a.example/b/c", "a.example", "", "http://a.example" },
    ParseCase { "relative_keeps_credentials", "../x", "http://u:p@a.b/c/d/e", "http://u:p@a.b/c/x", "a.b", "", "http://a.b" },
    ParseCase { "relative_query", "?q", "http://a.example/b?x#y", "http://a.example/b?q", "a.example", "", "http://a.example" },
    ParseCase { "relative_fragment", "#f", "http://a.example/b?x", "http://a.example/b?x#f", "a.example", "", "http://a.example" },
    ParseCase { "relative_empty", "", "http://a.example/b?x#y", "http://a.example/b?x", "a.example", "", "http://a.example" },
    ParseCase { "scheme_relative", "//other.example/p", "https://a.example/b", "https://other.example/p", "other.example", "", "https://other.example" },
    ParseCase { "path_absolute", "/abs", "https://a.example:8443/b/c", "https://a.example:8443/abs", "a.example", "8443", "https://a.example:8443" },
    ParseCase { "backslash_relative", "\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/", "example.com", "", "https://example.com" },
    ParseCase { "same_scheme_without_slashes", "https:example.org", "https://example.com/", "https://example.com/example.org", "example.com", "", "https://example.com" },
    ParseCase { "special_scheme_without_slashes", "https:example.org", no_base, "https://example.org/", "example.org", "", "https://example.org" },
    ParseCase { "absolute_ignores_base", "hello:world", "https://example.com/", "hello:world", "", "", "null" },
    ParseCase { "fragment_on_opaque_base", "#x", "mailto:a@b.example", "mailto:a@b.example#x", "", "", "null" },
    ParseCase { "path_on_opaque_base", "x", "mailto:a@b.example", failure },
    // Opaque paths and non-special URLs.
    ParseCase { "opaque_path", "mailto:user@host.example", no_base, "mailto:user@host.example", "", "", "null" },
    ParseCase { "opaque_path_space_before_query", "sc: ?x", no_base, "sc:%20?x", "", "", "null" },
    ParseCase { "opaque_path_trailing_space_trimmed", "data:text/plain,hi there ", no_base, "data:text/plain,hi there", "", "", "null" },
    ParseCase { "non_special_with_host", "foo://host:1234/p?q#f", no_base, "foo://host:1234/p?q#f", "host", "1234", "null" },
    ParseCase { "non_special_empty_host", "foo:///p", no_base, "foo:///p", "", "", "null" },
    ParseCase { "opaque_host_encoded", "sc://ñ.example/", no_base, "sc://%C3%B1.example/", "%C3%B1.example", "", "null" },
    ParseCase { "opaque_host_forbidden", "foo://exa[mple.org", no_base, failure },
    ParseCase { "path_that_looks_like_host", "web+demo:/.//not-a-host/", no_base, "web+demo:/.//not-a-host/", "", "", "null" },
    ParseCase { "path_that_becomes_host_like", "web+demo:/path/..//not-a-host/", no_base, "web+demo:/.//not-a-host/", "", "", "null" },
    // file: and its Windows drive letters.
    ParseCase { "file_drive_pipe", "file:///C|/demo", no_base, "file:///C:/demo", "", "", "null" },
    ParseCase { "file_dot_dot_stops_at_drive", "..", "file:///C:/demo", "file:///C:/", "", "", "null" },
    ParseCase { "file_drive_as_host", "file://C:/x", no_base, "file:///C:/x", "", "", "null" },
    ParseCase { "file_host", "file://Server.Example/share/x", no_base, "file://server.example/share/x", "server.example", "", "null" },
    ParseCase { "file_absolute_keeps_base_drive", "/x", "file:///d:/y", "file:///d:/x", "", "", "null" },
    ParseCase { "file_drive_replaces_base_drive", "/c:/x", "file:///d:/y", "file:///c:/x", "", "", "null" },
    ParseCase { "file_without_slashes", "file:c:\\x", no_base, "file:///c:/x", "", "", "null" },
    // Origins of other schemes.
    ParseCase { "blob_origin", "blob:https://a.example/x", no_base, "blob:https://a.example/x", "", "", "https://a.example" },
    ParseCase { "blob_opaque_origin", "blob:foo", no_base, "blob:foo", "", "", "null" },
    ParseCase { "ws_default_port", "ws://h.example:80/", no_base, "ws://h.example/", "h.example", "", "ws://h.example" },
    ParseCase { "wss_default_port", "wss://h.example:443/", no_base, "wss://h.example/", "h.example", "", "wss://h.example" },
    ParseCase { "ftp_default_port", "ftp://h.example:21/", no_base, "ftp://h.example/", "h.example", "", "ftp://h.example" },
    // Failures.
    ParseCase { "special_without_host", "https://", no_base, failure },
    ParseCase { "fragment_without_host", "https://#fragment", no_base, failure },
    ParseCase { "port_without_host", "https://:443", no_base, failure },
    ParseCase { "bare_word", "example", no_base, failure },
    ParseCase { "bare_host", "panel.tavik.example", no_base, failure },
    ParseCase { "empty_input", "", no_base, failure },
    ParseCase { "only_spaces", "   ", no_base, failure }),
    [](auto const& test) { return std::string(test.param.name); });

// Cases where only the serialization matters: opaque paths, dot segments and
// resolution against a base, each table by itself.
struct HrefCase {
    std::string_view name;
    std::string_view input;
    std::optional<std::string_view> base;
    std::optional<std::string_view> href; // nullopt: parsing fails
};

void PrintTo(HrefCase const& c, std::ostream* out) { *out << c.name; }

class UrlHrefTest : public testing::TestWithParam<HrefCase> { };

TEST_P(UrlHrefTest, MatchesTable)
{
    auto const& c = GetParam();
    auto url = parse_against(c.input, c.base);
    ASSERT_EQ(url.has_value(), c.href.has_value());
    if (!url)
        return;
    EXPECT_EQ(url->href(), *c.href);
    // What is serialized parses to itself.
    auto again = parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href());
}

auto const href_case_name = [](auto const& test) { return std::string(test.param.name); };

// Opaque paths never end in a space: one right before '?' or '#' is encoded,
// the ones before it stay, and trailing ones at the end are trimmed.
INSTANTIATE_TEST_SUITE_P(OpaquePath, UrlHrefTest, testing::Values(
    HrefCase { "two_spaces_before_query", "non-special:opaque  ?hi", no_base, "non-special:opaque %20?hi" },
    HrefCase { "two_spaces_before_fragment", "non-special:opaque  #hi", no_base, "non-special:opaque %20#hi" },
    HrefCase { "spaces_inside_kept", "non-special:opaque  x?hi", no_base, "non-special:opaque  x?hi" },
    HrefCase { "trailing_spaces_trimmed", "non-special:opaque  ", no_base, "non-special:opaque" },
    HrefCase { "tab_removed_before_space_rule", "non-special:opaque \t?hi", no_base, "non-special:opaque%20?hi" },
    HrefCase { "encoded_space_kept", "sc:a%20?q", no_base, "sc:a%20?q" },
    HrefCase { "c0_control_set", "sc:a\x01\x7F\"<>`{}^|b", no_base, "sc:a%01%7F\"<>`{}^|b" },
    HrefCase { "non_ascii_encoded", "sc:\xC3\xA9", no_base, "sc:%C3%A9" },
    HrefCase { "empty", "sc:", no_base, "sc:" },
    HrefCase { "query_and_fragment", "sc:x?a b#c d", no_base, "sc:x?a%20b#c%20d" },
    HrefCase { "fragment_of_opaque_base_with_query", "#n", "sc:x?q#f", "sc:x?q#n" }),
    href_case_name);

INSTANTIATE_TEST_SUITE_P(DotSegments, UrlHrefTest, testing::Values(
    HrefCase { "single_dots", "http://h/./a/./b/.", no_base, "http://h/a/b/" },
    HrefCase { "double_dots", "http://h/a/b/../../c/..", no_base, "http://h/" },
    HrefCase { "above_root_stays_at_root", "http://h/../../a", no_base, "http://h/a" },
    HrefCase { "encoded_forms_any_case", "http://h/a/%2E/b/%2e%2E/.%2E/c/%2E./d", no_base, "http://h/d" },
    HrefCase { "backslash_ends_dot_segment", "http://h/a\\..\\b\\.\\c", no_base, "http://h/b/c" },
    HrefCase { "backslash_is_data_in_non_special", "sc://h/a/..\\b", no_base, "sc://h/a/..\\b" },
    HrefCase { "dot_segment_before_query", "http://h/a/..?q", no_base, "http://h/?q" },
    HrefCase { "dot_segment_before_fragment", "http://h/a/.#f", no_base, "http://h/a/#f" },
    HrefCase { "not_dot_segments", "http://h/.../.a/a./..b/%2e%2e%2e/%2ex", no_base, "http://h/.../.a/a./..b/%2e%2e%2e/%2ex" },
    HrefCase { "empty_segments_kept", "http://h//a//../b", no_base, "http://h//a/b" },
    HrefCase { "non_special_keeps_leading_empty_segment", "sc:/a/..//b", no_base, "sc:/.//b" },
    HrefCase { "file_drive_is_not_popped", "file:///C:/a/../../..", no_base, "file:///C:/" },
    HrefCase { "file_second_segment_drive_popped", "file:///a/C:/..", no_base, "file:///a/" }),
    href_case_name);

// The examples of RFC 3986 section 5.4, which the URL Standard agrees with,
// and the special cases it adds.
constexpr std::optional<std::string_view> rfc_base { "http://a/b/c/d;p?q" };
INSTANTIATE_TEST_SUITE_P(Resolve, UrlHrefTest, testing::Values(
    HrefCase { "other_scheme", "g:h", rfc_base, "g:h" },
    HrefCase { "name", "g", rfc_base, "http://a/b/c/g" },
    HrefCase { "dot_name", "./g", rfc_base, "http://a/b/c/g" },
    HrefCase { "name_slash", "g/", rfc_base, "http://a/b/c/g/" },
    HrefCase { "absolute_path", "/g", rfc_base, "http://a/g" },
    HrefCase { "scheme_relative", "//g", rfc_base, "http://g/" },
    HrefCase { "query_only", "?y", rfc_base, "http://a/b/c/d;p?y" },
    HrefCase { "name_query", "g?y", rfc_base, "http://a/b/c/g?y" },
    HrefCase { "fragment_only", "#s", rfc_base, "http://a/b/c/d;p?q#s" },
    HrefCase { "semicolon", ";x", rfc_base, "http://a/b/c/;x" },
    HrefCase { "empty", "", rfc_base, "http://a/b/c/d;p?q" },
    HrefCase { "dot", ".", rfc_base, "http://a/b/c/" },
    HrefCase { "dot_dot", "..", rfc_base, "http://a/b/" },
    HrefCase { "dot_dot_name", "../g", rfc_base, "http://a/b/g" },
    HrefCase { "two_up", "../..", rfc_base, "http://a/" },
    HrefCase { "two_up_name", "../../g", rfc_base, "http://a/g" },
    HrefCase { "past_root", "../../../../g", rfc_base, "http://a/g" },
    HrefCase { "dot_in_absolute", "/./g", rfc_base, "http://a/g" },
    HrefCase { "dot_dot_in_absolute", "/../g", rfc_base, "http://a/g" },
    HrefCase { "names_with_dots", "g. .g g.. ..g", rfc_base, "http://a/b/c/g.%20.g%20g..%20..g" },
    HrefCase { "mixed_dots", "./g/.", rfc_base, "http://a/b/c/g/" },
    HrefCase { "dot_dot_inside", "g;x=1/../y", rfc_base, "http://a/b/c/y" },
    HrefCase { "dots_in_query_kept", "g?y/./x", rfc_base, "http://a/b/c/g?y/./x" },
    HrefCase { "dots_in_fragment_kept", "g#s/../x", rfc_base, "http://a/b/c/g#s/../x" },
    HrefCase { "same_special_scheme_is_relative", "http:g", rfc_base, "http://a/b/c/g" },
    HrefCase { "other_special_scheme_is_absolute", "https:g", rfc_base, "https://g/" },
    HrefCase { "backslash_as_slash", "\\\\g\\h", rfc_base, "http://g/h" },
    HrefCase { "base_credentials_and_port_kept", "x", "https://u:p@h:8443/a/b", "https://u:p@h:8443/a/x" },
    HrefCase { "new_authority_drops_credentials", "//k/x", "https://u:p@h:8443/a", "https://k/x" },
    HrefCase { "non_special_base_path", "../x", "sc://h/a/b/c", "sc://h/a/x" },
    HrefCase { "non_special_base_without_host", "x", "sc:/a/b", "sc:/a/x" },
    HrefCase { "base_with_dot_prefix", "c", "web+demo:/.//a/b", "web+demo:/.//a/c" },
    HrefCase { "opaque_base_refuses_paths", "x", "sc:opaque", failure },
    HrefCase { "file_base_query", "?q", "file:///C:/d/e?old", "file:///C:/d/e?q" },
    HrefCase { "file_base_fragment_keeps_query", "#f", "file:///C:/d/e?old", "file:///C:/d/e?old#f" },
    HrefCase { "file_base_host_kept", "x", "file://srv/share/a", "file://srv/share/x" },
    HrefCase { "file_base_drive_relative", "/x", "file://srv/C:/a", "file://srv/C:/x" }),
    href_case_name);

// Long input is parsed whole; how its time grows is for the benchmark.
TEST(UrlLongInputTest, ComponentsOfQuarterMebibyte)
{
    constexpr std::size_t repeat = 1 << 16;
    std::string path, dots, query, encoded;
    for (std::size_t i = 0; i < repeat; ++i) {
        path += "abc/";
        dots += "a/../";
        query += "k=v&";
        encoded += " \xC3\xA9";
    }
    auto long_path = parse("https://h/" + path);
    ASSERT_TRUE(long_path.has_value());
    EXPECT_EQ(long_path->pathname(), "/" + path);

    auto all_undone = parse("https://h/" + dots + "end");
    ASSERT_TRUE(all_undone.has_value());
    EXPECT_EQ(all_undone->href(), "https://h/end");

    auto long_query = parse("https://h/?" + query + "#" + query);
    ASSERT_TRUE(long_query.has_value());
    EXPECT_EQ(long_query->search(), "?" + query);
    EXPECT_EQ(long_query->hash(), "#" + query);

    std::string expected;
    for (std::size_t i = 0; i < repeat; ++i)
        expected += "%20%C3%A9";
    auto long_encoded = parse("https://h/" + encoded + "?" + encoded);
    ASSERT_TRUE(long_encoded.has_value());
    EXPECT_EQ(long_encoded->pathname(), "/" + expected);
    EXPECT_EQ(long_encoded->search(), "?" + expected);
}

// The getters in full for one address with every component.
TEST(UrlGettersTest, HaveTheMeaningsOfTheJavaScriptGetters)
{
    auto url = parse("HTTPS://user:pw@Panel.Example:8443/a/b?q=1#frag");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "https://user:pw@panel.example:8443/a/b?q=1#frag");
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->host(), "panel.example:8443");
    EXPECT_EQ(url->hostname(), "panel.example");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->port_value(), std::optional<std::uint16_t>(8443));
    EXPECT_EQ(url->pathname(), "/a/b");
    EXPECT_EQ(url->search(), "?q=1");
    EXPECT_EQ(url->hash(), "#frag");
    EXPECT_EQ(url->origin(), "https://panel.example:8443");
    EXPECT_TRUE(url->is_special());
    EXPECT_TRUE(url->has_host());
    EXPECT_FALSE(url->has_opaque_path());
}

TEST(UrlGettersTest, CredentialsReadBackFromTheSerialization)
{
    struct {
        std::string_view input, username, password, host;
    } const cases[] = {
        { "http://u@h.example/", "u", "", "h.example" },
        { "http://:pw@h.example:81/", "", "pw", "h.example:81" },
        { "http://a:b:c@h.example/", "a", "b%3Ac", "h.example" },
        { "http://:@h.example/", "", "", "h.example" },
        { "sc://u:p@H/x", "u", "p", "H" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->username(), c.username);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->host(), c.host);
    }
}

TEST(UrlGettersTest, EmptyQueryAndFragmentReadAsEmpty)
{
    auto url = parse("https://h.example/?#");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "https://h.example/?#");
    EXPECT_EQ(url->search(), "");
    EXPECT_EQ(url->hash(), "");
}

TEST(UrlGettersTest, HostValueTellsNoHostFromEmptyHost)
{
    auto opaque = parse("mailto:a@b.example");
    auto empty = parse("file:///x");
    ASSERT_TRUE(opaque.has_value());
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(opaque->has_host());
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_EQ(empty->host_value(), std::optional<std::string>(""));
}

// Serializing and parsing again gives the same URL, even from odd input.
TEST(UrlGettersTest, SerializationIsIdempotent)
{
    for (std::string_view input : { "web+demo:/path/..//not-a-host/", "sc: ?x", "http://[::ffff:1.2.3.4]/%2e/a/..",
             "file:///C|/../x", "https://a%40b:c@h.example/é?'#`" }) {
        SCOPED_TRACE(input);
        auto first = parse(input);
        ASSERT_TRUE(first.has_value());
        auto second = parse(first->href());
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->href(), first->href());
    }
}

} // namespace
