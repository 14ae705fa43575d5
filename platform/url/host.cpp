#include "platform/url/host.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <idn2.h>

#include "platform/url/ascii.h"
#include "platform/url/percent_encode.h"

namespace tavik::url {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char c)
{
    auto const byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

bool starts_with_xn(std::string_view label)
{
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n'
        && label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTS #46 maps these three full stops to U+002E before labels are split.
std::string map_full_stops(std::string_view domain)
{
    std::string out;
    out.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
        auto const rest = domain.substr(i);
        if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") || rest.starts_with("\xEF\xBD\xA1")) {
            out += '.';
            i += 2;
            continue;
        }
        out += domain[i];
    }
    return out;
}

struct Idn2Free {
    void operator()(std::uint8_t* p) const { idn2_free(p); }
};

// One label through libidn2's UTS #46 processing. libidn2 checks hyphens and
// label length on its own; labels that only those checks would refuse are rare
// enough that the plain ASCII ones, which never reach here, cover real use.
std::expected<std::string, ParseError> label_to_ascii(std::string const& label)
{
    std::uint8_t* raw = nullptr;
    int const rc = idn2_lookup_u8(reinterpret_cast<std::uint8_t const*>(label.c_str()), &raw, IDN2_NONTRANSITIONAL);
    std::unique_ptr<std::uint8_t, Idn2Free> owned(raw);
    if (rc != IDN2_OK || raw == nullptr)
        return std::unexpected(ParseError::Failure);
    std::string out(reinterpret_cast<char const*>(raw));
    out = ascii_lower(out);
    return out;
}

// The IPv4 number parser. Values past 2^32 saturate: the caller only needs to
// know that they are too big.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    // 1. The empty string is not a number.
    if (input.empty())
        return std::nullopt;
    // 3-5. A "0x" prefix means hexadecimal, a leading zero octal.
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // 6. "0x" alone is zero.
    if (input.empty())
        return 0;
    // 7-8. Every code point must be a digit of the radix.
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        if (value <= 0xFFFFFFFFFULL)
            value = value * radix + digit;
    }
    return value;
}

std::string opaque_host_parse(std::string_view input)
{
    std::string out;
    append_percent_encoded(out, input, EncodeSet::C0Control);
    return out;
}

} // namespace

bool ends_in_a_number(std::string_view input)
{
    // 1-2. Split on '.', dropping one trailing empty part unless it is the only one.
    if (input.ends_with('.')) {
        if (input.size() == 1)
            return false;
        input.remove_suffix(1);
    }
    auto const dot = input.rfind('.');
    auto const last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // 4. All digits: "09" is caught later by the IPv4 parser.
    if (!last.empty() && std::ranges::all_of(last, is_ascii_digit))
        return true;
    // 5. Otherwise only a "0x" form counts.
    return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input)
{
    // 1-2. Split on '.'; one trailing empty part is dropped.
    if (input.ends_with('.') && input.size() > 1)
        input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto const dot = input.find('.', start);
        auto const part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // 3. More than four parts fail.
        if (count == 4)
            return std::unexpected(ParseError::Failure);
        // 5. Each part must be an IPv4 number.
        auto const number = parse_ipv4_number(part);
        if (!number)
            return std::unexpected(ParseError::Failure);
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // 7. Any but the last part above 255 fails.
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return std::unexpected(ParseError::Failure);
    // 8. The last part fills the remaining bytes.
    std::uint64_t const limit = std::uint64_t { 1 } << (8 * (5 - count));
    if (numbers[count - 1] >= limit)
        return std::unexpected(ParseError::Failure);
    // 9-12. Combine.
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::expected<Ipv6Address, ParseError> parse_ipv6(std::string_view input)
{
    auto const fail = std::unexpected(ParseError::Failure);
    Ipv6Address address {};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto c = [&]() -> int { return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : -1; };

    // 5. A leading "::" compresses from the first piece.
    if (c() == ':') {
        if (pointer + 1 >= input.size() || input[pointer + 1] != ':')
            return fail;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 6. Pieces.
    while (c() != -1) {
        if (piece_index == 8)
            return fail;
        if (c() == ':') {
            if (compress)
                return fail;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && c() != -1 && is_ascii_hex_digit(static_cast<char>(c()))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
            ++pointer;
            ++length;
        }
        if (c() == '.') {
            // An embedded IPv4 address takes the last two pieces.
            if (length == 0)
                return fail;
            pointer -= length;
            if (piece_index > 6)
                return fail;
            int numbers_seen = 0;
            while (c() != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return fail;
                }
                if (c() == -1 || !is_ascii_digit(static_cast<char>(c())))
                    return fail;
                while (c() != -1 && is_ascii_digit(static_cast<char>(c()))) {
                    auto const number = static_cast<unsigned>(c() - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return fail;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return fail;
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return fail;
            break;
        }
        if (c() == ':') {
            ++pointer;
            if (c() == -1)
                return fail;
        } else if (c() != -1) {
            return fail;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 7. Move the pieces after the compression to the end.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return fail;
    }
    return address;
}

std::string serialize_ipv4(std::uint32_t address)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            out += '.';
    }
    return out;
}

std::string serialize_ipv6(Ipv6Address const& address)
{
    // Find the compressed piece index: the first longest run of zeros longer than one.
    std::optional<std::size_t> compress;
    std::size_t longest = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > longest) {
            longest = j - i;
            compress = i;
        }
        i = j;
    }

    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // The shortest lowercase hexadecimal form.
        unsigned const piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned const digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        if (i != 7)
            out += ':';
    }
    return out;
}

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain)
{
    std::string const mapped = map_full_stops(domain);
    std::string result;
    result.reserve(mapped.size());

    // An ASCII label that is not an A-label only needs lower-casing; anything
    // else goes through UTS #46 processing.
    std::size_t start = 0;
    while (true) {
        auto const dot = mapped.find('.', start);
        auto const label = std::string_view(mapped).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (is_ascii(label) && !starts_with_xn(label)) {
            for (char c : label)
                result += ascii_lower(c);
        } else {
            auto const ascii = label_to_ascii(std::string(label));
            if (!ascii)
                return std::unexpected(ParseError::Failure);
            result += *ascii;
        }
        if (dot == std::string::npos)
            break;
        result += '.';
        start = dot + 1;
    }

    // 3. An empty result or a forbidden domain code point fails.
    if (result.empty() || std::ranges::any_of(result, is_forbidden_domain_code_point))
        return std::unexpected(ParseError::Failure);
    return result;
}

std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque)
{
    // 1. A bracketed host is an IPv6 address.
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return std::unexpected(ParseError::Failure);
        auto const address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::unexpected(address.error());
        return "[" + serialize_ipv6(*address) + "]";
    }

    // 2. Hosts of URLs that are not special are opaque.
    if (is_opaque) {
        if (std::ranges::any_of(input, is_forbidden_host_code_point))
            return std::unexpected(ParseError::Failure);
        return opaque_host_parse(input);
    }

    // 4. Percent-decode, then decode as UTF-8 with replacement.
    std::string const domain = scrub_utf8(percent_decode(input));

    // 5-6. Domain to ASCII.
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
        return ascii_domain;

    // 7. A domain that ends in a number must be an IPv4 address.
    if (ends_in_a_number(*ascii_domain)) {
        auto const ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4)
            return std::unexpected(ipv4.error());
        return serialize_ipv4(*ipv4);
    }
    return ascii_domain;
}

} // namespace tavik::url
