#include "platform/url/url.h"

#include <array>
#include <charconv>
#include <cstring>

#include "platform/url/ascii.h"
#include "platform/url/host.h"
#include "platform/url/percent_encode.h"

namespace tavik::url {

namespace {

constexpr int eof = -1;
constexpr auto npos = std::string::npos;

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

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

// Byte classes, one table per scanning state. A zero entry is copied to the
// output as it is; anything else stops the run.
enum : std::uint8_t {
    Copy = 0,
    Stop = 1,
    Upper = 2, // host tables only: copied lower-cased
};

using ByteTable = std::array<std::uint8_t, 256>;

constexpr ByteTable stop_on_set(EncodeSet set, std::string_view also)
{
    ByteTable table {};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = in_encode_set(static_cast<unsigned char>(b), set) ? Stop : Copy;
    for (char c : also)
        table[static_cast<unsigned char>(c)] = Stop;
    return table;
}

// '?' and '#' are in the path set. The segment by segment walk of file URLs
// stops at both slashes (the backslash ends a segment only in special URLs,
// which the state checks); the walk of the others copies '/' and stops where
// a dot segment may start.
constexpr auto segment_table = stop_on_set(EncodeSet::Path, "/\\");
constexpr auto path_table = stop_on_set(EncodeSet::Path, "\\.%");
constexpr auto query_table = stop_on_set(EncodeSet::Query, "");
constexpr auto special_query_table = stop_on_set(EncodeSet::SpecialQuery, "");
constexpr auto fragment_table = stop_on_set(EncodeSet::Fragment, "");
constexpr auto opaque_path_table = stop_on_set(EncodeSet::C0Control, " ?#");

// Forbidden host code points; a forbidden domain code point is one of these,
// a C0 control, '%' or DEL.
constexpr std::string_view forbidden_host = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);

// An opaque host of printable ASCII without forbidden host code points is
// copied as it is. So is a domain, but for lower-casing and '%'; anything
// else goes the host parser's whole way.
constexpr ByteTable build_host_table(bool domain)
{
    ByteTable table {};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = b <= 0x20 || b >= 0x7F ? Stop : Copy;
    for (char c : forbidden_host)
        table[static_cast<unsigned char>(c)] = Stop;
    if (domain) {
        table['%'] = Stop;
        for (unsigned b = 'A'; b <= 'Z'; ++b)
            table[b] = Upper;
    }
    return table;
}
constexpr auto domain_table = build_host_table(true);
constexpr auto opaque_host_table = build_host_table(false);

// Only a last label that starts with a digit can make a domain end in a number.
bool may_end_in_a_number(std::string_view domain)
{
    if (domain.ends_with('.'))
        domain.remove_suffix(1);
    auto const dot = domain.rfind('.');
    auto const last = dot == npos ? domain : domain.substr(dot + 1);
    return !last.empty() && is_ascii_digit(last[0]) && ends_in_a_number(domain);
}

// Where the authority, host and port end.
bool ends_authority(char c, bool special) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); }

// The end of the run of bytes that `table` copies, from `from`.
std::size_t scan(std::string_view in, std::size_t from, ByteTable const& table)
{
    auto const* const data = reinterpret_cast<unsigned char const*>(in.data());
    std::size_t const n = in.size();
    while (from + 4 <= n && (table[data[from]] | table[data[from + 1]] | table[data[from + 2]] | table[data[from + 3]]) == 0)
        from += 4;
    while (from < n && table[data[from]] == 0)
        ++from;
    return from;
}

void append_encoded_byte(std::string& out, unsigned char byte)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    char const encoded[3] = { '%', hex[byte >> 4], hex[byte & 0xF] };
    out.append(encoded, 3);
}

// Leading and trailing C0 control or space go; tab and newline go
// everywhere; ill-formed UTF-8 becomes U+FFFD. Most input needs none of it
// and is used where it lies; otherwise the clean copy goes to `storage`.
std::string_view clean_input(std::string_view input, std::string& storage)
{
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);

    // Eight bytes at a time: any byte with its top bit set, or below 0x20,
    // sends the input to the exact checks.
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t tops = 0x8080808080808080;
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, input.data() + i, 8);
        seen |= word | ((word - 0x20 * ones) & ~word);
    }
    for (; i < input.size(); ++i) {
        auto const byte = static_cast<unsigned char>(input[i]);
        seen |= byte < 0x20 ? 0x80 : byte;
    }
    if ((seen & tops) == 0)
        return input;

    bool const tab_or_newline = input.find_first_of("\t\n\r") != std::string_view::npos;
    bool const ill_formed = valid_utf8_prefix(input) != input.size();
    if (!tab_or_newline && !ill_formed)
        return input;

    std::string kept;
    kept.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r')
            kept += c;
    storage = ill_formed ? scrub_utf8(kept) : std::move(kept);
    return storage;
}

enum class State {
    SchemeStart,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
    Done,
};

} // namespace

// The basic URL parser without a state override, writing the serialization
// as it goes: components come out in the order the serializer puts them, so
// the path, query and fragment are appended where they end up. Path segments
// are written as they are read and taken back by dot segments.
//
// It walks the cleaned input byte by byte: every byte of a non-ASCII code
// point lands in the same branch as the code point would, and percent-encoding
// one byte at a time gives the same text as encoding the whole code point. Runs
// that need no work are found with a table per state and copied at once.
class Parser {
public:
    Parser(std::string_view input, Url const* base)
        : m_input(input)
        , m_base(base)
    {
    }

    std::expected<Url, ParseError> run();

private:
    using SchemeType = Url::SchemeType;

    [[nodiscard]] bool special() const { return m_url.m_type != SchemeType::NotSpecial; }
    [[nodiscard]] bool file() const { return m_url.m_type == SchemeType::File; }
    [[nodiscard]] int at(std::size_t i) const
    {
        return i < m_input.size() ? static_cast<unsigned char>(m_input[i]) : eof;
    }
    [[nodiscard]] std::string& out() { return m_url.m_href; }

    void set_scheme(std::string_view lowered);
    void mark_authority_end();
    void copy_base_scheme();
    void copy_base_authority();
    void copy_base_host();
    void copy_base_path();
    void copy_base_query();
    [[nodiscard]] bool after_base_path(int c, std::size_t& pointer, State& state);
    void start_query();
    void start_fragment();
    void open_segment();
    void close_segment(bool slash);
    void shorten_path();
    [[nodiscard]] bool authority(std::size_t& pointer);
    void append_credentials(std::string_view userinfo);
    [[nodiscard]] bool append_host(std::string_view buffer);
    [[nodiscard]] bool append_port(std::string_view digits);
    void path(std::size_t& pointer, State& state);
    void file_path(std::size_t& pointer, State& state);
    [[nodiscard]] bool skip_dot_segment(std::size_t& pointer);
    void next_component(int c, State& state);
    [[nodiscard]] int copy_run(std::size_t& pointer, ByteTable const& table);
    void opaque_path(std::size_t& pointer, State& state);
    void query(std::size_t& pointer, State& state);
    void fragment(std::size_t pointer);
    Url finish();

    std::string_view m_input;
    Url const* m_base;
    Url m_url;
    std::size_t m_segment { npos }; // where the open path segment's '/' is
};

void Parser::set_scheme(std::string_view lowered)
{
    out() += lowered;
    m_url.m_scheme_end = out().size();
    out() += ':';
    SchemeType type = SchemeType::NotSpecial;
    if (lowered == "http")
        type = SchemeType::Http;
    else if (lowered == "https")
        type = SchemeType::Https;
    else if (lowered == "ws")
        type = SchemeType::Ws;
    else if (lowered == "wss")
        type = SchemeType::Wss;
    else if (lowered == "ftp")
        type = SchemeType::Ftp;
    else if (lowered == "file")
        type = SchemeType::File;
    m_url.m_type = type;
    mark_authority_end();
}

// Records that everything up to here belongs to the scheme and authority.
void Parser::mark_authority_end()
{
    auto const here = out().size();
    if (!m_url.m_has_host)
        m_url.m_username_end = m_url.m_host_start = m_url.m_host_end = here;
    m_url.m_authority_end = m_url.m_pathname_start = here;
}

void Parser::copy_base_scheme()
{
    out().assign(m_base->m_href, 0, m_base->m_scheme_end + 1);
    m_url.m_scheme_end = m_base->m_scheme_end;
    m_url.m_type = m_base->m_type;
    mark_authority_end();
}

// The base's credentials, host and port, right after the scheme copied from it.
void Parser::copy_base_authority()
{
    auto const from = m_base->m_scheme_end + 1;
    out().append(m_base->m_href, from, m_base->m_authority_end - from);
    m_url.m_username_end = m_base->m_username_end;
    m_url.m_host_start = m_base->m_host_start;
    m_url.m_host_end = m_base->m_host_end;
    m_url.m_port = m_base->m_port;
    m_url.m_has_host = m_base->m_has_host;
    mark_authority_end();
}

// A file URL's host (it has no credentials or port) after the "//" written for it.
void Parser::copy_base_host()
{
    out() += m_base->hostname();
    m_url.m_host_end = out().size();
    mark_authority_end();
}

void Parser::copy_base_path() { out() += m_base->pathname(); }

void Parser::copy_base_query()
{
    if (m_base->m_query_start == npos)
        return;
    m_url.m_query_start = out().size();
    auto const end = m_base->m_fragment_start == npos ? m_base->m_href.size() : m_base->m_fragment_start;
    out().append(m_base->m_href, m_base->m_query_start, end - m_base->m_query_start);
}

// After the base's path: '?' starts a new query, '#' keeps the base's query
// before a new fragment, and the end keeps the base's query. Any other byte
// carries on in the path, which the caller does.
bool Parser::after_base_path(int c, std::size_t& pointer, State& state)
{
    if (c == '?') {
        start_query();
        state = State::Query;
        ++pointer;
        return true;
    }
    if (c != '#' && c != eof)
        return false;
    copy_base_query();
    if (c == '#') {
        start_fragment();
        state = State::Fragment;
        ++pointer;
    } else {
        state = State::Done;
    }
    return true;
}

void Parser::start_query()
{
    m_url.m_query_start = out().size();
    out() += '?';
}

void Parser::start_fragment()
{
    m_url.m_fragment_start = out().size();
    out() += '#';
}

void Parser::open_segment()
{
    m_segment = out().size();
    out() += '/';
}

// The path state at the end of a segment: the buffer is the open segment.
void Parser::close_segment(bool slash)
{
    auto& output = out();
    auto const segment = std::string_view(output).substr(m_segment + 1);
    if (is_double_dot_segment(segment)) {
        // Shorten, then "/usr/.." ends in "/", not in no path at all.
        output.resize(m_segment);
        shorten_path();
        if (!slash)
            output += '/';
    } else if (is_single_dot_segment(segment)) {
        output.resize(m_segment);
        if (!slash)
            output += '/';
    } else if (file() && m_segment == m_url.m_pathname_start && is_windows_drive_letter(segment)) {
        output[m_segment + 2] = ':';
    }
    m_segment = npos;
}

void Parser::shorten_path()
{
    auto& output = out();
    auto const path = std::string_view(output).substr(m_url.m_pathname_start);
    // A lone drive letter of a file URL stays.
    if (file() && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1)))
        return;
    // The path is empty or starts with '/'.
    if (!path.empty())
        output.resize(output.rfind('/'));
}

// The authority state with the host and port states after it, from just
// after the slashes to the end of the port. Everything up to the last '@'
// is user information, split at its first ':'.
bool Parser::authority(std::size_t& pointer)
{
    auto& output = out();
    output += "//";
    std::size_t end = pointer;
    while (end < m_input.size() && !ends_authority(m_input[end], special()))
        ++end;
    auto const whole = m_input.substr(pointer, end - pointer);

    std::size_t host_begin = pointer;
    if (auto const at_sign = whole.rfind('@'); at_sign != npos) {
        host_begin = pointer + at_sign + 1;
        // No user information without a host.
        if (host_begin == end)
            return false;
        append_credentials(whole.substr(0, at_sign));
    } else {
        m_url.m_username_end = output.size();
    }

    // The host ends at a ':' outside brackets.
    std::size_t colon = npos;
    bool inside_brackets = false;
    for (std::size_t i = host_begin; i < end; ++i) {
        char const c = m_input[i];
        if (c == ':' && !inside_brackets) {
            colon = i;
            break;
        }
        if (c == '[')
            inside_brackets = true;
        if (c == ']')
            inside_brackets = false;
    }
    auto const host = m_input.substr(host_begin, (colon == npos ? end : colon) - host_begin);
    if (host.empty() && (colon != npos || special()))
        return false;
    m_url.m_host_start = output.size();
    if (!append_host(host))
        return false;
    m_url.m_has_host = true;
    m_url.m_host_end = output.size();
    if (colon != npos && !append_port(m_input.substr(colon + 1, end - colon - 1)))
        return false;
    mark_authority_end();
    pointer = end;
    return true;
}

void Parser::append_credentials(std::string_view userinfo)
{
    auto& output = out();
    auto const colon = userinfo.find(':');
    auto const username = userinfo.substr(0, colon);
    auto const password = colon == npos ? std::string_view() : userinfo.substr(colon + 1);
    append_percent_encoded(output, username, EncodeSet::Userinfo);
    m_url.m_username_end = output.size();
    if (!password.empty()) {
        output += ':';
        append_percent_encoded(output, password, EncodeSet::Userinfo);
    }
    // Empty credentials leave nothing behind.
    if (!username.empty() || !password.empty())
        output += '@';
}

// The host parser, writing the serialized host. Plain ASCII domains and
// opaque hosts are done here; the rest goes to parse_host.
bool Parser::append_host(std::string_view buffer)
{
    auto& output = out();
    auto const start = output.size();
    auto const& table = special() ? domain_table : opaque_host_table;
    std::size_t i = 0;
    while (i < buffer.size()) {
        auto const run_end = scan(buffer, i, table);
        output.append(buffer, i, run_end - i);
        if (run_end == buffer.size() || table[static_cast<unsigned char>(buffer[run_end])] != Upper)
            break;
        output += static_cast<char>(buffer[run_end] + ('a' - 'A'));
        i = run_end + 1;
    }
    if (output.size() - start == buffer.size()) {
        if (!special())
            return true;
        // A-labels are checked, and numbers are IPv4 addresses, in parse_host.
        auto const domain = std::string_view(output).substr(start);
        if (!domain.starts_with("xn--") && domain.find(".xn--") == npos && !may_end_in_a_number(domain))
            return true;
    }
    output.resize(start);
    auto host = parse_host(buffer, !special());
    if (!host)
        return false;
    output += *host;
    return true;
}

// The port state once its digits are collected. No digits leave the port null.
bool Parser::append_port(std::string_view digits)
{
    if (digits.empty())
        return true;
    std::uint32_t port = 0;
    for (char digit : digits) {
        if (!is_ascii_digit(digit))
            return false;
        // Checked per digit, so a long run of digits cannot wrap around.
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        if (port > 65535)
            return false;
    }
    std::uint32_t default_port = 0;
    switch (m_url.m_type) {
    case SchemeType::Http:
    case SchemeType::Ws: default_port = 80; break;
    case SchemeType::Https:
    case SchemeType::Wss: default_port = 443; break;
    case SchemeType::Ftp: default_port = 21; break;
    default: default_port = 0x10000; break;
    }
    if (port == default_port)
        return true;
    m_url.m_port = static_cast<std::uint16_t>(port);
    char text[6];
    auto const written = std::to_chars(text, text + sizeof text, port);
    out() += ':';
    out().append(text, written.ptr);
    return true;
}

// Copies the bytes from `pointer` that `table` lets through and returns the
// one it stopped at.
int Parser::copy_run(std::size_t& pointer, ByteTable const& table)
{
    auto const run_end = scan(m_input, pointer, table);
    out().append(m_input, pointer, run_end - pointer);
    pointer = run_end;
    return at(pointer);
}

// The path state until the query, the fragment or the end, for URLs other
// than file URLs. Segments are never closed one by one: a '/' is copied with
// the bytes around it, and only a segment that starts with '.' or '%' is
// looked at as a whole.
void Parser::path(std::size_t& pointer, State& state)
{
    if (file()) {
        file_path(pointer, state);
        return;
    }
    auto& output = out();
    output += '/';
    for (;;) {
        int const c = copy_run(pointer, path_table);
        if (c == '.' || c == '%') {
            // The output ends in '/' exactly where a segment starts.
            if (output.back() != '/' || !skip_dot_segment(pointer)) {
                output += static_cast<char>(c);
                ++pointer;
            }
        } else if (c == '\\') {
            output += special() ? '/' : '\\';
            ++pointer;
        } else if (c == eof || c == '?' || c == '#') {
            ++pointer;
            next_component(c, state);
            return;
        } else {
            append_encoded_byte(output, static_cast<unsigned char>(c));
            ++pointer;
        }
    }
}

// A dot segment at `pointer`, just after its '/': taken back with its slash,
// and a double-dot segment takes the one before it too. "/usr/.." ends in "/".
bool Parser::skip_dot_segment(std::size_t& pointer)
{
    auto const ends_segment = [this](int c) { return c == eof || c == '/' || c == '?' || c == '#' || (c == '\\' && special()); };
    // "." and ".." without looking further; the encoded forms need the segment.
    std::size_t end = pointer;
    bool double_dot = false;
    if (at(pointer) == '.' && ends_segment(at(pointer + 1))) {
        end = pointer + 1;
    } else if (at(pointer) == '.' && at(pointer + 1) == '.' && ends_segment(at(pointer + 2))) {
        end = pointer + 2;
        double_dot = true;
    } else {
        while (!ends_segment(at(end)) && end - pointer <= 6)
            ++end;
        // Neither '.' nor the bytes of "%2e" are ever encoded, so the input is
        // what the buffer would hold.
        auto const segment = m_input.substr(pointer, end - pointer);
        double_dot = is_double_dot_segment(segment);
        if (!double_dot && !is_single_dot_segment(segment))
            return false;
    }
    if (double_dot) {
        auto& output = out();
        output.pop_back();
        shorten_path();
        output += '/';
    }
    pointer = end;
    int const c = at(end);
    if (c == '/' || (c == '\\' && special()))
        ++pointer;
    return true;
}

// The path state of file URLs, one segment at a time for the drive letters.
void Parser::file_path(std::size_t& pointer, State& state)
{
    auto& output = out();
    if (m_segment == npos)
        open_segment();
    for (;;) {
        int const c = copy_run(pointer, segment_table);
        bool const slash = c == '/' || c == '\\';
        if (c == eof || slash || c == '?' || c == '#') {
            close_segment(slash);
            ++pointer;
            if (slash) {
                open_segment();
                continue;
            }
            next_component(c, state);
            return;
        }
        append_encoded_byte(output, static_cast<unsigned char>(c));
        ++pointer;
    }
}

// After a path or a query: the query, the fragment or the end.
void Parser::next_component(int c, State& state)
{
    if (c == '?') {
        start_query();
        state = State::Query;
    } else if (c == '#') {
        start_fragment();
        state = State::Fragment;
    } else {
        state = State::Done;
    }
}

void Parser::opaque_path(std::size_t& pointer, State& state)
{
    auto& output = out();
    for (;;) {
        int const c = copy_run(pointer, opaque_path_table);
        ++pointer;
        if (c == eof || c == '?' || c == '#') {
            next_component(c, state);
            return;
        }
        if (c == ' ') {
            // A space right before the query or fragment is encoded so that
            // an opaque path never ends in a space.
            int const next = at(pointer);
            output += next == '?' || next == '#' ? "%20" : " ";
            continue;
        }
        append_encoded_byte(output, static_cast<unsigned char>(c));
    }
}

// The query state: bytes up to the fragment, encoded with the query set. With
// UTF-8 as the only encoding, encoding as they come equals encoding at the end.
void Parser::query(std::size_t& pointer, State& state)
{
    auto& output = out();
    auto const& table = special() ? special_query_table : query_table;
    for (;;) {
        int const c = copy_run(pointer, table);
        ++pointer;
        if (c == eof || c == '#') {
            next_component(c, state);
            return;
        }
        append_encoded_byte(output, static_cast<unsigned char>(c));
    }
}

void Parser::fragment(std::size_t pointer)
{
    auto& output = out();
    while (pointer < m_input.size()) {
        auto const run_end = scan(m_input, pointer, fragment_table);
        output.append(m_input, pointer, run_end - pointer);
        if (run_end == m_input.size())
            break;
        append_encoded_byte(output, static_cast<unsigned char>(m_input[run_end]));
        pointer = run_end + 1;
    }
}

Url Parser::finish()
{
    // The URL serializer's one addition: "/." keeps "web+demo:/.//not-a-host/"
    // from turning into a URL with a host.
    auto& output = out();
    auto const start = m_url.m_pathname_start;
    auto const end = m_url.path_end();
    if (!m_url.m_has_host && !m_url.m_opaque_path && end - start > 1 && output[start] == '/' && output[start + 1] == '/') {
        output.insert(start, "/.");
        m_url.m_pathname_start += 2;
        if (m_url.m_query_start != npos)
            m_url.m_query_start += 2;
        if (m_url.m_fragment_start != npos)
            m_url.m_fragment_start += 2;
    }
    return std::move(m_url);
}

std::expected<Url, ParseError> Parser::run()
{
    auto const fail = std::unexpected(ParseError::Failure);
    auto& output = out();
    output.reserve(m_input.size() + (m_base != nullptr ? m_base->m_href.size() : 0) + 8);
    State state = State::SchemeStart;
    std::size_t pointer = 0;

    // Each state sets the pointer to the next byte it wants; a state that
    // hands over without consuming leaves it alone.
    for (;;) {
        int const c = at(pointer);
        switch (state) {
        case State::SchemeStart: {
            // The scheme start and scheme states in one scan.
            std::size_t end = pointer;
            if (is_ascii_alpha(c)) {
                ++end;
                while (end < m_input.size()) {
                    auto const b = static_cast<unsigned char>(m_input[end]);
                    if (!is_ascii_alpha(b) && !is_ascii_digit(b) && b != '+' && b != '-' && b != '.')
                        break;
                    ++end;
                }
            }
            if (end == pointer || at(end) != ':') {
                // Not a scheme after all: start over without one.
                state = State::NoScheme;
                break;
            }
            std::array<char, 16> small {};
            auto const raw = m_input.substr(pointer, end - pointer);
            if (raw.size() <= small.size()) {
                for (std::size_t i = 0; i < raw.size(); ++i)
                    small[i] = ascii_lower(raw[i]);
                set_scheme(std::string_view(small.data(), raw.size()));
            } else {
                set_scheme(ascii_lower(raw));
            }
            pointer = end + 1;
            if (file()) {
                state = State::File;
            } else if (special() && m_base != nullptr && m_base->m_type == m_url.m_type) {
                state = State::SpecialRelativeOrAuthority;
            } else if (special()) {
                state = State::SpecialAuthoritySlashes;
            } else if (at(pointer) == '/') {
                state = State::PathOrAuthority;
                ++pointer;
            } else {
                m_url.m_opaque_path = true;
                state = State::OpaquePath;
            }
            break;
        }

        case State::NoScheme:
            if (m_base == nullptr || (m_base->m_opaque_path && c != '#'))
                return fail;
            if (m_base->m_opaque_path) {
                // The base without its fragment, and a new one.
                m_url = *m_base;
                if (m_url.m_fragment_start != npos)
                    output.resize(m_url.m_fragment_start);
                start_fragment();
                fragment(pointer + 1);
                return finish();
            }
            state = m_base->m_type == SchemeType::File ? State::File : State::Relative;
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(pointer + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                pointer += 2;
            } else {
                state = State::Relative;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
                ++pointer;
            } else {
                state = State::Path;
            }
            break;

        case State::Relative:
            copy_base_scheme();
            if (c == '/' || (special() && c == '\\')) {
                state = State::RelativeSlash;
                ++pointer;
                break;
            }
            copy_base_authority();
            copy_base_path();
            if (!after_base_path(c, pointer, state)) {
                shorten_path();
                state = State::Path;
            }
            break;

        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else if (c == '/') {
                state = State::Authority;
                ++pointer;
            } else {
                copy_base_authority();
                state = State::Path;
            }
            break;

        case State::SpecialAuthoritySlashes:
            if (c == '/' && at(pointer + 1) == '/')
                pointer += 2;
            state = State::SpecialAuthorityIgnoreSlashes;
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            while (at(pointer) == '/' || at(pointer) == '\\')
                ++pointer;
            state = State::Authority;
            break;

        case State::Authority:
            if (!authority(pointer))
                return fail;
            state = State::PathStart;
            break;

        case State::File:
            if (output.empty())
                set_scheme("file");
            // The host is the empty host unless something below fills it.
            output += "//";
            m_url.m_has_host = true;
            m_url.m_username_end = m_url.m_host_start = m_url.m_host_end = output.size();
            mark_authority_end();
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
                ++pointer;
            } else if (m_base != nullptr && m_base->m_type == SchemeType::File) {
                copy_base_host();
                copy_base_path();
                if (!after_base_path(c, pointer, state)) {
                    // A drive letter replaces the base's whole path.
                    if (!starts_with_windows_drive_letter(m_input.substr(pointer)))
                        shorten_path();
                    else
                        output.resize(m_url.m_pathname_start);
                    state = State::Path;
                }
            } else {
                state = State::Path;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
                ++pointer;
                break;
            }
            if (m_base != nullptr && m_base->m_type == SchemeType::File) {
                copy_base_host();
                // "/path" against a base on a drive stays on that drive.
                auto const base_path = m_base->pathname();
                auto const first = base_path.empty() ? base_path : base_path.substr(1, base_path.find('/', 1) - 1);
                if (!starts_with_windows_drive_letter(m_input.substr(pointer)) && is_normalized_windows_drive_letter(first)) {
                    output += '/';
                    output += first;
                }
            }
            state = State::Path;
            break;

        case State::FileHost: {
            std::size_t end = pointer;
            while (end < m_input.size() && m_input[end] != '/' && m_input[end] != '\\' && m_input[end] != '?'
                && m_input[end] != '#')
                ++end;
            auto const buffer = m_input.substr(pointer, end - pointer);
            pointer = end;
            if (is_windows_drive_letter(buffer)) {
                // "file://c:/" is a path, not a host; the buffer carries on into it.
                open_segment();
                output += buffer;
                state = State::Path;
                break;
            }
            if (!buffer.empty()) {
                auto const start = output.size();
                if (!append_host(buffer))
                    return fail;
                if (std::string_view(output).substr(start) == "localhost")
                    output.resize(start);
                m_url.m_host_end = output.size();
                mark_authority_end();
            }
            state = State::PathStart;
            break;
        }

        case State::PathStart:
            if (special()) {
                state = State::Path;
                if (c == '/' || c == '\\')
                    ++pointer;
            } else if (c == '?') {
                start_query();
                state = State::Query;
                ++pointer;
            } else if (c == '#') {
                start_fragment();
                state = State::Fragment;
                ++pointer;
            } else if (c != eof) {
                state = State::Path;
                if (c == '/')
                    ++pointer;
            } else {
                return finish();
            }
            break;

        case State::Path:
            path(pointer, state);
            break;

        case State::OpaquePath:
            opaque_path(pointer, state);
            break;

        case State::Query:
            query(pointer, state);
            break;

        case State::Fragment:
            fragment(pointer);
            return finish();

        case State::Done:
            return finish();
        }
    }
}

std::size_t Url::path_end() const
{
    if (m_query_start != npos)
        return m_query_start;
    if (m_fragment_start != npos)
        return m_fragment_start;
    return m_href.size();
}

std::optional<std::string_view> Url::host_value() const
{
    if (!m_has_host)
        return std::nullopt;
    return slice(m_host_start, m_host_end);
}

std::optional<std::string_view> Url::query_value() const
{
    if (m_query_start == npos)
        return std::nullopt;
    return slice(m_query_start + 1, m_fragment_start == npos ? m_href.size() : m_fragment_start);
}

std::optional<std::string_view> Url::fragment_value() const
{
    if (m_fragment_start == npos)
        return std::nullopt;
    return slice(m_fragment_start + 1, m_href.size());
}

std::string_view Url::username() const
{
    if (!m_has_host || m_host_start == m_scheme_end + 3)
        return {};
    return slice(m_scheme_end + 3, m_username_end);
}

std::string_view Url::password() const
{
    if (!m_has_host || m_username_end >= m_host_start || m_href[m_username_end] != ':')
        return {};
    return slice(m_username_end + 1, m_host_start - 1);
}

std::string_view Url::host() const { return m_has_host ? slice(m_host_start, m_authority_end) : std::string_view(); }

std::string_view Url::hostname() const { return m_has_host ? slice(m_host_start, m_host_end) : std::string_view(); }

std::string_view Url::port() const { return m_port ? slice(m_host_end + 1, m_authority_end) : std::string_view(); }

std::string_view Url::pathname() const { return slice(m_pathname_start, path_end()); }

std::string_view Url::search() const
{
    auto const query = query_value();
    if (!query || query->empty())
        return {};
    return slice(m_query_start, m_query_start + 1 + query->size());
}

std::string_view Url::hash() const
{
    auto const fragment = fragment_value();
    if (!fragment || fragment->empty())
        return {};
    return slice(m_fragment_start, m_href.size());
}

std::string Url::origin() const
{
    // A blob URL has the origin of the URL in its path, for http, https and
    // file; no blob URL store exists here to consult first.
    if (scheme() == "blob") {
        auto const inner = parse(pathname());
        if (inner && (inner->m_type == SchemeType::Http || inner->m_type == SchemeType::Https
                || inner->m_type == SchemeType::File))
            return inner->origin();
        return "null";
    }
    // Tuple origins. A file URL's origin is left to implementations: opaque here.
    if (!is_special() || m_type == SchemeType::File)
        return "null";
    std::string output(protocol());
    output += "//";
    output += host();
    return output;
}

std::expected<Url, ParseError> parse(std::string_view input, Url const* base)
{
    std::string storage;
    Parser parser(clean_input(input, storage), base);
    return parser.run();
}

} // namespace tavik::url
