#include "platform/url/pattern.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/url/ascii.h"
#include "platform/url/host.h"
#include "platform/url/percent_encode.h"

namespace tavik::url {

namespace {

constexpr std::array<std::string_view, 6> special_schemes { "ftp", "file", "http", "https", "ws", "wss" };

// Shell-style match where `*` is any run, also empty. On a mismatch only the
// most recent star is retried, which is enough for `*` alone and keeps the
// cost at O(pattern x text) in the worst case.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Canonicalizes each literal run between wildcards with `canonicalize`; the
// wildcards stay. Returns nullopt when a run does not canonicalize.
template<typename Canonicalize>
std::optional<std::string> map_literals(std::string_view text, Canonicalize canonicalize)
{
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto const star = text.find('*', start);
        auto const literal = text.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start);
        if (!literal.empty()) {
            auto mapped = canonicalize(literal);
            if (!mapped)
                return std::nullopt;
            out += *mapped;
        }
        if (star == std::string_view::npos)
            break;
        out += '*';
        start = star + 1;
    }
    return out;
}

std::optional<std::string> encoded(std::string_view literal, EncodeSet set)
{
    std::string out;
    append_percent_encoded(out, literal, set);
    return out;
}

std::optional<std::string> canonical_protocol(std::string_view literal)
{
    std::string out;
    for (char c : literal) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+'
            || c == '-' || c == '.';
        if (!ok)
            return std::nullopt;
        out += ascii_lower(c);
    }
    return out;
}

// A whole literal hostname goes through the host parser, so numeric IPv4
// forms and IPv6 spellings compare as the parsed URL's host does. Runs beside
// a wildcard can only be mapped label by label.
std::optional<std::string> canonical_hostname(std::string_view text, bool special)
{
    if (text.empty())
        return std::string();
    if (text.find('*') == std::string_view::npos) {
        auto host = parse_host(text, !special);
        if (!host)
            return std::nullopt;
        return std::move(*host);
    }
    return map_literals(text, [special](std::string_view literal) -> std::optional<std::string> {
        if (!special) {
            auto host = parse_host(literal, true);
            return host ? std::optional<std::string>(std::move(*host)) : std::nullopt;
        }
        auto ascii = domain_to_ascii(literal);
        return ascii ? std::optional<std::string>(std::move(*ascii)) : std::nullopt;
    });
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::optional<std::string> canonical_port(std::string_view text, std::string_view protocol)
{
    if (text.empty() || text == "*")
        return std::string(text);
    if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t port = 0;
    for (char c : text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535)
            return std::nullopt;
    }
    // The default port is spelled "" in a parsed URL.
    if (default_port(protocol) == port)
        return std::string();
    return std::to_string(port);
}

// Pattern syntax outside literal text and `*`: named groups and regular
// expressions, `{}` groups, `?`/`+` modifiers after a wildcard, escapes.
bool uses_unsupported_syntax(std::string_view text)
{
    if (text.find_first_of("(){}\\+") != std::string_view::npos)
        return true;
    return text.find("*?") != std::string_view::npos;
}

bool has_named_group(std::string_view component)
{
    for (std::size_t i = 0; i + 1 < component.size(); ++i) {
        if (component[i] != ':')
            continue;
        char const next = component[i + 1];
        if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_' || next == '$'
            || static_cast<unsigned char>(next) >= 0x80)
            return true;
    }
    return false;
}

// The components as the constructor-string parser splits them; nullopt is
// "not in the text".
struct Pieces {
    std::string_view protocol;
    std::optional<std::string_view> username;
    std::optional<std::string_view> password;
    std::optional<std::string_view> hostname;
    std::optional<std::string_view> port;
    std::optional<std::string_view> pathname;
    std::optional<std::string_view> search;
    std::optional<std::string_view> hash;
};

bool protocol_matches_special_scheme(std::string_view protocol)
{
    return std::ranges::any_of(special_schemes, [protocol](std::string_view s) { return wildcard_match(protocol, s); });
}

// Splits after the protocol, which ends at the first ':'. `special` is whether
// the protocol pattern matches a special scheme: such a pattern always has an
// authority, as the URL parser gives such URLs one.
Pieces split(std::string_view protocol, std::string_view rest, bool special)
{
    Pieces pieces;
    pieces.protocol = protocol;

    // The tail: pathname, then '?' search, then '#' hash.
    auto split_tail = [&pieces](std::string_view tail) {
        if (auto const hash = tail.find('#'); hash != std::string_view::npos) {
            pieces.hash = tail.substr(hash + 1);
            tail = tail.substr(0, hash);
        }
        if (auto const query = tail.find('?'); query != std::string_view::npos) {
            pieces.search = tail.substr(query + 1);
            tail = tail.substr(0, query);
        }
        if (!tail.empty())
            pieces.pathname = tail;
    };

    bool const slashes = rest.starts_with("//");
    if (!slashes && !special) {
        // An opaque-path pattern: the hostname is empty, and so the port.
        pieces.hostname = std::string_view();
        split_tail(rest);
        return pieces;
    }
    if (slashes)
        rest.remove_prefix(2);

    auto const authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    split_tail(authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end));

    // User information ends at the first '@'.
    if (auto const at = authority.find('@'); at != std::string_view::npos) {
        auto const userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        auto const password = userinfo.find(':');
        pieces.username = userinfo.substr(0, password);
        if (password != std::string_view::npos)
            pieces.password = userinfo.substr(password + 1);
    }
    // The port starts at a ':' outside brackets.
    std::size_t depth = 0;
    std::size_t port_colon = std::string_view::npos;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            ++depth;
        else if (authority[i] == ']' && depth > 0)
            --depth;
        else if (authority[i] == ':' && depth == 0) {
            port_colon = i;
            break;
        }
    }
    pieces.hostname = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos)
        pieces.port = authority.substr(port_colon + 1);
    return pieces;
}

} // namespace

std::expected<UrlPattern, PatternError> UrlPattern::compile(std::string_view source)
{
    auto const invalid = std::unexpected(PatternError::Invalid);
    if (uses_unsupported_syntax(source))
        return invalid;
    // Without a protocol, and with no base URL to take one from, there is no pattern.
    auto const colon = source.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return invalid;
    auto protocol = map_literals(source.substr(0, colon), canonical_protocol);
    if (!protocol)
        return invalid;
    bool const special = protocol_matches_special_scheme(*protocol);
    auto const pieces = split(source.substr(0, colon), source.substr(colon + 1), special);
    for (auto const& part : { pieces.pathname, pieces.search, pieces.hash, pieces.hostname, pieces.username,
             pieces.password })
        if (part && has_named_group(*part))
            return invalid;

    UrlPattern pattern;
    pattern.m_source = std::string(source);

    pattern.m_protocol = std::move(*protocol);

    // Left out, user information matches anything.
    auto userinfo = [](std::optional<std::string_view> part) -> std::optional<std::string> {
        if (!part)
            return std::string("*");
        return map_literals(*part, [](std::string_view l) { return encoded(l, EncodeSet::Userinfo); });
    };
    auto username = userinfo(pieces.username);
    auto password = userinfo(pieces.password);
    if (!username || !password)
        return invalid;
    pattern.m_username = std::move(*username);
    pattern.m_password = std::move(*password);

    auto hostname = pieces.hostname ? canonical_hostname(*pieces.hostname, special) : std::string("*");
    if (!hostname)
        return invalid;
    pattern.m_hostname = std::move(*hostname);

    // Beside a hostname a missing port is the default one.
    auto port = pieces.port ? canonical_port(*pieces.port, pattern.m_protocol)
                             : std::optional<std::string>(pieces.hostname ? "" : "*");
    if (!port)
        return invalid;
    pattern.m_port = std::move(*port);

    auto component = [](std::optional<std::string_view> part, EncodeSet set, bool slash_is_any) {
        if (!part || part->empty() || (slash_is_any && *part == "/"))
            return std::optional<std::string>("*");
        return map_literals(*part, [set](std::string_view l) { return encoded(l, set); });
    };
    auto pathname = component(pieces.pathname, special ? EncodeSet::Path : EncodeSet::C0Control, true);
    auto search = component(pieces.search, special ? EncodeSet::SpecialQuery : EncodeSet::Query, false);
    auto hash = component(pieces.hash, EncodeSet::Fragment, false);
    if (!pathname || !search || !hash)
        return invalid;
    pattern.m_pathname = std::move(*pathname);
    pattern.m_search = std::move(*search);
    pattern.m_hash = std::move(*hash);
    return pattern;
}

bool UrlPattern::matches(Url const& url) const
{
    // The components as the standard's match takes them from a URL record:
    // null host, port, query and fragment are all "".
    return wildcard_match(m_protocol, url.scheme()) && wildcard_match(m_username, url.username())
        && wildcard_match(m_password, url.password()) && wildcard_match(m_hostname, url.hostname())
        && wildcard_match(m_port, url.port()) && wildcard_match(m_pathname, url.pathname())
        && wildcard_match(m_search, url.query_value().value_or(std::string_view()))
        && wildcard_match(m_hash, url.fragment_value().value_or(std::string_view()));
}

LabelPattern LabelPattern::compile(std::string_view source)
{
    LabelPattern pattern;
    pattern.m_source = std::string(source);
    return pattern;
}

bool LabelPattern::matches(std::string_view label) const { return wildcard_match(m_source, label); }

} // namespace tavik::url
