// The installer parts' base64 reader: never crashes, never writes more than three bytes per
// four characters (rounded up), and agrees with a plain bit-by-bit decoder.
#include "src/commands/updater.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::string> reference_decode(std::string_view text)
{
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        else if (c == '=')
            break;
        else
            return std::nullopt;
        acc = (acc << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xFF);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto decoded = tavik::shell::decode_base64_lenient(text);
    if (decoded && decoded->size() > (size * 3 + 3) / 4)
        std::abort();
    auto expected = reference_decode(text);
    if (decoded.has_value() != expected.has_value() || (decoded && *decoded != *expected))
        std::abort();
    return 0;
}
