#include "platform/url/percent_encode.h"

namespace tavik::url {

namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of the well-formed sequence that starts at `i`, or 0 when there
// is none. The valid range of the first continuation byte depends on the lead
// byte; this rejects overlong forms, surrogates and values above U+10FFFF.
// Sets `seen` to the bytes of a maximal ill-formed prefix.
std::size_t sequence_length(std::string_view input, std::size_t i, std::size_t& seen)
{
    auto const lead = static_cast<unsigned char>(input[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0)
            lower = 0xA0;
        if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            lower = 0x90;
        if (lead == 0xF4)
            upper = 0x8F;
    } else {
        seen = 1;
        return 0;
    }
    std::size_t j = i + 1;
    while (j - i - 1 < needed && j < input.size()) {
        auto const byte = static_cast<unsigned char>(input[j]);
        if (byte < lower || byte > upper)
            break;
        lower = 0x80;
        upper = 0xBF;
        ++j;
    }
    seen = j - i;
    return j - i - 1 == needed ? j - i : 0;
}

} // namespace

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set)
{
    std::size_t i = 0;
    while (i < input.size()) {
        std::size_t run = i;
        while (run < input.size() && !in_encode_set(static_cast<unsigned char>(input[run]), set))
            ++run;
        out.append(input, i, run - i);
        if (run == input.size())
            break;
        auto const byte = static_cast<unsigned char>(input[run]);
        char const encoded[3] = { '%', upper_hex[byte >> 4], upper_hex[byte & 0xF] };
        out.append(encoded, 3);
        i = run + 1;
    }
}

std::string percent_decode(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            int const high = hex_value(input[i + 1]);
            int const low = hex_value(input[i + 2]);
            if (high >= 0 && low >= 0) {
                output += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        output += input[i];
    }
    return output;
}

std::size_t valid_utf8_prefix(std::string_view input)
{
    std::size_t i = 0;
    while (i < input.size()) {
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t seen = 0;
        auto const length = sequence_length(input, i, seen);
        if (length == 0)
            return i;
        i += length;
    }
    return i;
}

std::string scrub_utf8(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < input.size()) {
        auto const valid = valid_utf8_prefix(input.substr(i));
        output.append(input, i, valid);
        i += valid;
        if (i == input.size())
            break;
        // A maximal ill-formed prefix is replaced by one U+FFFD and the byte that
        // broke it is read again.
        std::size_t seen = 0;
        (void)sequence_length(input, i, seen);
        output += replacement;
        i += seen;
    }
    return output;
}

} // namespace tavik::url
