#pragma once

#include <cstdint>
#include <string>

namespace tavik::webview {

// Bounds on the arguments of one page call, checked while they are read out
// of the page. Every real command fits with room to spare; an installer chunk
// of 8 MiB of base64 is the largest.
struct MessageLimits {
    // Arrays and objects inside one another, the arguments object counting as one.
    std::uint32_t depth { 128 };
    // An array's `length`, holes included.
    std::uint64_t array_length { 1 << 20 };
    // Values of any kind, holes included.
    std::uint64_t values { 1 << 20 };
    // UTF-8 bytes of all strings and keys, or of a bytes payload.
    std::uint64_t bytes { std::uint64_t { 32 } << 20 };
};

inline constexpr MessageLimits message_limits {};

enum class Limit { Depth, ArrayLength, Values, Bytes };

// The refusal of a call past `which`; it names the limit.
[[nodiscard]] inline std::string limit_refusal(Limit which, MessageLimits const& limits = message_limits)
{
    switch (which) {
    case Limit::Depth:
        return "message refused: arguments nested deeper than " + std::to_string(limits.depth) + " levels";
    case Limit::ArrayLength:
        return "message refused: an array longer than " + std::to_string(limits.array_length) + " elements";
    case Limit::Values:
        return "message refused: more than " + std::to_string(limits.values) + " values in the arguments";
    case Limit::Bytes:
        return "message refused: arguments larger than " + std::to_string(limits.bytes) + " bytes";
    }
    return "message refused";
}

} // namespace tavik::webview
