#include "platform/url/url.h"

#include <array>
#include <cstddef>

#include "platform/url/ascii.h"
#include "platform/url/host.h"
#include "platform/url/percent_encode.h"

namespace tavik::url {

namespace {

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

constexpr std::array<SpecialScheme, 6> special_schemes { {
    { "ftp", 21 },
    { "file", std::nullopt },
    { "http", 80 },
    { "https", 443 },
    { "ws", 80 },
    { "wss", 443 },
} };

bool is_special_scheme(std::string_view scheme)
{
    for (auto const& s : special_schemes)
        if (s.name == scheme)
            return true;
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    for (auto const& s : special_schemes)
        if (s.name == scheme)
            return s.default_port;
    return std::nullopt;
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s)
{
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.")
        || equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char const third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Leading and trailing C0 control or space go; tab and newline go everywhere.
std::string clean_input(std::string_view input)
{
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back()))
        input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    return scrub_utf8(out);
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

constexpr int eof = -1;

} // namespace

// The basic URL parser without a state override. It walks the cleaned input
// byte by byte: every byte of a non-ASCII code point lands in the same branch
// as the code point would, and percent-encoding one byte at a time gives the
// same text as encoding the whole code point.
class Parser {
public:
    Parser(std::string input, Url const* base)
        : m_input(std::move(input))
        , m_base(base)
    {
    }

    std::expected<Url, ParseError> run();

private:
    [[nodiscard]] bool special() const { return is_special_scheme(m_url.m_scheme); }
    [[nodiscard]] bool remaining_starts_with(std::string_view prefix) const
    {
        auto const next = static_cast<std::size_t>(m_pointer + 1);
        return next <= m_input.size() && std::string_view(m_input).substr(next).starts_with(prefix);
    }
    [[nodiscard]] std::string_view from_pointer() const
    {
        return std::string_view(m_input).substr(static_cast<std::size_t>(m_pointer));
    }
    void shorten_path();
    void copy_authority_from_base();

    std::string m_input;
    Url const* m_base;
    Url m_url;
    std::string m_buffer;
    std::ptrdiff_t m_pointer { 0 };
};

void Parser::shorten_path()
{
    // A lone drive letter of a file URL stays.
    auto& path = m_url.m_path;
    if (m_url.m_scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
        return;
    if (!path.empty())
        path.pop_back();
}

void Parser::copy_authority_from_base()
{
    m_url.m_username = m_base->m_username;
    m_url.m_password = m_base->m_password;
    m_url.m_host = m_base->m_host;
    m_url.m_port = m_base->m_port;
}

std::expected<Url, ParseError> Parser::run()
{
    auto const fail = std::unexpected(ParseError::Failure);
    auto const length = static_cast<std::ptrdiff_t>(m_input.size());
    State state = State::SchemeStart;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    for (;; ++m_pointer) {
        int const c = m_pointer < length ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(m_pointer)]) : eof;

        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                m_buffer += ascii_lower(static_cast<char>(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --m_pointer;
            }
            break;

        case State::Scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                m_buffer += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                m_url.m_scheme = std::move(m_buffer);
                m_buffer.clear();
                if (m_url.m_scheme == "file") {
                    state = State::File;
                } else if (special() && m_base != nullptr && m_base->m_scheme == m_url.m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with("/")) {
                    state = State::PathOrAuthority;
                    ++m_pointer;
                } else {
                    m_url.m_opaque_path = std::string();
                    state = State::OpaquePath;
                }
            } else {
                // Not a scheme after all: start over without one.
                m_buffer.clear();
                state = State::NoScheme;
                m_pointer = -1;
            }
            break;

        case State::NoScheme:
            if (m_base == nullptr || (m_base->has_opaque_path() && c != '#'))
                return fail;
            if (m_base->has_opaque_path() && c == '#') {
                m_url.m_scheme = m_base->m_scheme;
                m_url.m_path = m_base->m_path;
                m_url.m_opaque_path = m_base->m_opaque_path;
                m_url.m_query = m_base->m_query;
                m_url.m_fragment = std::string();
                state = State::Fragment;
            } else if (m_base->m_scheme != "file") {
                state = State::Relative;
                --m_pointer;
            } else {
                state = State::File;
                --m_pointer;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with("/")) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++m_pointer;
            } else {
                state = State::Relative;
                --m_pointer;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --m_pointer;
            }
            break;

        case State::Relative:
            m_url.m_scheme = m_base->m_scheme;
            if (c == '/' || (special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                copy_authority_from_base();
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                if (c == '?') {
                    m_url.m_query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (c != eof) {
                    m_url.m_query.reset();
                    shorten_path();
                    state = State::Path;
                    --m_pointer;
                }
            }
            break;

        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                copy_authority_from_base();
                state = State::Path;
                --m_pointer;
            }
            break;

        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining_starts_with("/"))
                ++m_pointer;
            else
                --m_pointer;
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --m_pointer;
            }
            break;

        case State::Authority:
            if (c == '@') {
                // Everything up to the last '@' is user information.
                if (at_sign_seen)
                    m_buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char code_point : m_buffer) {
                    if (code_point == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    auto& target = password_token_seen ? m_url.m_password : m_url.m_username;
                    append_percent_encoded(target, std::string_view(&code_point, 1), EncodeSet::Userinfo);
                }
                m_buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                // No user information without a host.
                if (at_sign_seen && m_buffer.empty())
                    return fail;
                m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
                m_buffer.clear();
                state = State::Host;
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;

        case State::Host:
            if (c == ':' && !inside_brackets) {
                if (m_buffer.empty())
                    return fail;
                auto host = parse_host(m_buffer, !special());
                if (!host)
                    return fail;
                m_url.m_host = std::move(*host);
                m_buffer.clear();
                state = State::Port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                --m_pointer;
                if (special() && m_buffer.empty())
                    return fail;
                auto host = parse_host(m_buffer, !special());
                if (!host)
                    return fail;
                m_url.m_host = std::move(*host);
                m_buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                m_buffer += static_cast<char>(c);
            }
            break;

        case State::Port:
            if (is_ascii_digit(c)) {
                m_buffer += static_cast<char>(c);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (!m_buffer.empty()) {
                    // Checked per digit, so a long run of digits cannot wrap around.
                    std::uint32_t port = 0;
                    for (char digit : m_buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                        if (port > 65535)
                            return fail;
                    }
                    auto const value = static_cast<std::uint16_t>(port);
                    if (default_port(m_url.m_scheme) == value)
                        m_url.m_port.reset();
                    else
                        m_url.m_port = value;
                    m_buffer.clear();
                }
                state = State::PathStart;
                --m_pointer;
            } else {
                return fail;
            }
            break;

        case State::File:
            m_url.m_scheme = "file";
            m_url.m_host = std::string();
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (m_base != nullptr && m_base->m_scheme == "file") {
                m_url.m_host = m_base->m_host;
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                if (c == '?') {
                    m_url.m_query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (c != eof) {
                    m_url.m_query.reset();
                    // A drive letter replaces the base's whole path.
                    if (!starts_with_windows_drive_letter(from_pointer()))
                        shorten_path();
                    else
                        m_url.m_path.clear();
                    state = State::Path;
                    --m_pointer;
                }
            } else {
                state = State::Path;
                --m_pointer;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (m_base != nullptr && m_base->m_scheme == "file") {
                    m_url.m_host = m_base->m_host;
                    // "/path" against a base on a drive stays on that drive.
                    if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->m_path.empty()
                        && is_normalized_windows_drive_letter(m_base->m_path[0]))
                        m_url.m_path.push_back(m_base->m_path[0]);
                }
                state = State::Path;
                --m_pointer;
            }
            break;

        case State::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --m_pointer;
                if (is_windows_drive_letter(m_buffer)) {
                    // "file://c:/" is a path, not a host; the buffer carries on into it.
                    state = State::Path;
                } else if (m_buffer.empty()) {
                    m_url.m_host = std::string();
                    state = State::PathStart;
                } else {
                    auto host = parse_host(m_buffer, !special());
                    if (!host)
                        return fail;
                    if (*host == "localhost")
                        host->clear();
                    m_url.m_host = std::move(*host);
                    m_buffer.clear();
                    state = State::PathStart;
                }
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;

        case State::PathStart:
            if (special()) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --m_pointer;
            } else if (c == '?') {
                m_url.m_query = std::string();
                state = State::Query;
            } else if (c == '#') {
                m_url.m_fragment = std::string();
                state = State::Fragment;
            } else if (c != eof) {
                state = State::Path;
                if (c != '/')
                    --m_pointer;
            }
            break;

        case State::Path: {
            bool const slash = c == '/' || (special() && c == '\\');
            if (c == eof || slash || c == '?' || c == '#') {
                if (is_double_dot_segment(m_buffer)) {
                    // "/usr/.." ends in "/", not in no path at all.
                    shorten_path();
                    if (!slash)
                        m_url.m_path.emplace_back();
                } else if (is_single_dot_segment(m_buffer) && !slash) {
                    m_url.m_path.emplace_back();
                } else if (!is_single_dot_segment(m_buffer)) {
                    if (m_url.m_scheme == "file" && m_url.m_path.empty() && is_windows_drive_letter(m_buffer))
                        m_buffer[1] = ':';
                    m_url.m_path.push_back(std::move(m_buffer));
                }
                m_buffer.clear();
                if (c == '?') {
                    m_url.m_query = std::string();
                    state = State::Query;
                }
                if (c == '#') {
                    m_url.m_fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                char const byte = static_cast<char>(c);
                append_percent_encoded(m_buffer, std::string_view(&byte, 1), EncodeSet::Path);
            }
            break;
        }

        case State::OpaquePath:
            if (c == '?') {
                m_url.m_query = std::string();
                state = State::Query;
            } else if (c == '#') {
                m_url.m_fragment = std::string();
                state = State::Fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is encoded so that
                // it survives serializing and parsing again.
                if (remaining_starts_with("?") || remaining_starts_with("#"))
                    *m_url.m_opaque_path += "%20";
                else
                    *m_url.m_opaque_path += ' ';
            } else if (c != eof) {
                char const byte = static_cast<char>(c);
                append_percent_encoded(*m_url.m_opaque_path, std::string_view(&byte, 1), EncodeSet::C0Control);
            }
            break;

        case State::Query:
            if (c == '#' || c == eof) {
                append_percent_encoded(*m_url.m_query, m_buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                m_buffer.clear();
                if (c == '#') {
                    m_url.m_fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;

        case State::Fragment:
            if (c != eof) {
                char const byte = static_cast<char>(c);
                append_percent_encoded(*m_url.m_fragment, std::string_view(&byte, 1), EncodeSet::Fragment);
            }
            break;
        }

        if (m_pointer >= length)
            break;
    }
    return std::move(m_url);
}

bool Url::is_special() const { return is_special_scheme(m_scheme); }

std::string Url::href() const
{
    // The URL serializer.
    std::string output = m_scheme + ":";
    if (m_host) {
        output += "//";
        if (!m_username.empty() || !m_password.empty()) {
            output += m_username;
            if (!m_password.empty())
                output += ":" + m_password;
            output += '@';
        }
        output += *m_host;
        if (m_port)
            output += ":" + std::to_string(*m_port);
    }
    // Keeps "web+demo:/.//not-a-host/" from turning into a URL with a host.
    if (!m_host && !m_opaque_path && m_path.size() > 1 && m_path[0].empty())
        output += "/.";
    output += pathname();
    if (m_query)
        output += "?" + *m_query;
    if (m_fragment)
        output += "#" + *m_fragment;
    return output;
}

std::string Url::protocol() const { return m_scheme + ":"; }

std::string Url::host() const
{
    if (!m_host)
        return {};
    if (!m_port)
        return *m_host;
    return *m_host + ":" + std::to_string(*m_port);
}

std::string Url::hostname() const { return m_host.value_or(std::string()); }

std::string Url::port() const { return m_port ? std::to_string(*m_port) : std::string(); }

std::string Url::pathname() const
{
    // The URL path serializer.
    if (m_opaque_path)
        return *m_opaque_path;
    std::string output;
    for (auto const& segment : m_path) {
        output += '/';
        output += segment;
    }
    return output;
}

std::string Url::search() const
{
    if (!m_query || m_query->empty())
        return {};
    return "?" + *m_query;
}

std::string Url::hash() const
{
    if (!m_fragment || m_fragment->empty())
        return {};
    return "#" + *m_fragment;
}

std::string Url::origin() const
{
    // A blob URL has the origin of the URL in its path, for http, https and
    // file; no blob URL store exists here to consult first.
    if (m_scheme == "blob") {
        auto const inner = parse(pathname());
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https" || inner->m_scheme == "file"))
            return inner->origin();
        return "null";
    }
    // Tuple origins. A file URL's origin is left to implementations: opaque here.
    if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss") {
        std::string output = m_scheme + "://" + m_host.value_or(std::string());
        if (m_port)
            output += ":" + std::to_string(*m_port);
        return output;
    }
    return "null";
}

std::expected<Url, ParseError> parse(std::string_view input, Url const* base)
{
    Parser parser(clean_input(input), base);
    return parser.run();
}

} // namespace tavik::url
