#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavik::config {

// A semantic version (SemVer 2.0.0). An empty pre-release or build text
// means the part is absent; the grammar allows neither to be empty when present.
struct SemVer {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::string pre_release;    // the text after '-', without it
    std::string build_metadata; // the text after '+', without it

    friend bool operator==(SemVer const&, SemVer const&) = default;
};

enum class SemVerError {
    MissingPart,     // fewer than three numbers, or an empty number
    NotANumber,      // a core part holds something other than digits
    LeadingZero,     // a core number or numeric pre-release identifier starts with 0
    Overflow,        // a core number does not fit in 64 bits
    BadPreRelease,   // empty identifier or a character outside [0-9A-Za-z-]
    BadBuildMetadata // empty identifier or a character outside [0-9A-Za-z-]
};

// Short English text for a parse failure, for the fatal-stop message.
[[nodiscard]] std::string_view describe(SemVerError error);

// Strict parse of the whole text: no leading 'v', no white space, no
// missing parts. Any thread.
[[nodiscard]] std::expected<SemVer, SemVerError> parse_semver(std::string_view text);

} // namespace tavik::config
