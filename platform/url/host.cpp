#include "platform/url/host.h"

#include <algorithm>
#include <array>

#include "platform/url/ascii.h"
#include "platform/url/idna.h"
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

constexpr bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

constexpr bool is_forbidden_domain_code_point(char c)
{
    auto const byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// What the fast path of the host parser needs to know of a byte.
enum ByteClass : std::uint8_t {
    NonAscii = 1,
    ForbiddenInDomain = 2,
    Upper = 4,
    Hyphen = 8,
    Percent = 16,
};

constexpr auto byte_classes = [] {
    std::array<std::uint8_t, 256> table {};
    for (unsigned b = 0; b < 256; ++b) {
        auto const c = static_cast<char>(b);
        std::uint8_t bits = 0;
        if (b >= 0x80)
            bits |= NonAscii;
        else if (is_forbidden_domain_code_point(c))
            bits |= ForbiddenInDomain;
        if (c >= 'A' && c <= 'Z')
            bits |= Upper;
        if (c == '-')
            bits |= Hyphen;
        if (c == '%')
            bits |= Percent;
        table[b] = bits;
    }
    return table;
}();

// The union of the classes of the bytes of `text`.
unsigned classify(std::string_view text)
{
    unsigned classes = 0;
    for (char c : text)
        classes |= byte_classes[static_cast<unsigned char>(c)];
    return classes;
}

bool has_ace_label(std::string_view domain)
{
    for (std::size_t start = 0; start < domain.size();) {
        auto const label = domain.substr(start, domain.find('.', start) - start);
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-'
            && label[3] == '-')
            return true;
        start += label.size() + 1;
    }
    return false;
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
    // 1. UTS #46 ToASCII. With beStrict false, an ASCII domain none of whose
    // labels begins with "xn--" (in any case) only needs lower-casing.
    auto const classes = classify(domain);
    if ((classes & NonAscii) == 0 && ((classes & Hyphen) == 0 || !has_ace_label(domain))) {
        // 3. Lower-casing adds no forbidden code point, nor removes one.
        if (domain.empty() || (classes & ForbiddenInDomain) != 0)
            return std::unexpected(ParseError::Failure);
        std::string result(domain);
        if ((classes & Upper) != 0)
            for (char& c : result)
                c = ascii_lower(c);
        return result;
    }
    auto ascii = uts46_to_ascii(domain);
    // 2. Any error recorded fails.
    if (!ascii)
        return std::unexpected(ParseError::Failure);

    // 3. An empty result or a forbidden domain code point fails.
    if (ascii->empty() || std::ranges::any_of(*ascii, is_forbidden_domain_code_point))
        return std::unexpected(ParseError::Failure);
    return std::move(*ascii);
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

    // 4. Percent-decode, then decode as UTF-8 with replacement; most hosts
    // need neither.
    std::string decoded;
    std::string_view domain = input;
    auto classes = classify(domain);
    if ((classes & Percent) != 0) {
        decoded = percent_decode(domain);
        domain = decoded;
        classes = classify(domain);
    }
    if ((classes & NonAscii) != 0) {
        decoded = scrub_utf8(domain);
        domain = decoded;
    }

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
