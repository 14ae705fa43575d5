#include "config/semver.h"

#include <limits>

namespace tavik::config {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::expected<std::uint64_t, SemVerError> parse_core_number(std::string_view text)
{
    if (text.empty())
        return std::unexpected(SemVerError::MissingPart);
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return std::unexpected(SemVerError::NotANumber);
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Checked per digit, so a long run of digits cannot wrap around.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::unexpected(SemVerError::Overflow);
        value = value * 10 + digit;
    }
    if (text.size() > 1 && text.front() == '0')
        return std::unexpected(SemVerError::LeadingZero);
    return value;
}

// Checks a dot-separated list of identifiers. Numeric identifiers of a
// pre-release may not have leading zeros; those of build metadata may.
std::expected<void, SemVerError> check_identifiers(std::string_view text, bool pre_release)
{
    auto const bad = pre_release ? SemVerError::BadPreRelease : SemVerError::BadBuildMetadata;
    std::size_t start = 0;
    while (true) {
        auto const dot = text.find('.', start);
        auto const id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty())
            return std::unexpected(bad);
        bool numeric = true;
        for (char c : id) {
            if (!is_identifier_char(c))
                return std::unexpected(bad);
            numeric = numeric && is_digit(c);
        }
        if (pre_release && numeric && id.size() > 1 && id.front() == '0')
            return std::unexpected(SemVerError::LeadingZero);
        if (dot == std::string_view::npos)
            return {};
        start = dot + 1;
    }
}

} // namespace

std::string_view describe(SemVerError error)
{
    switch (error) {
    case SemVerError::MissingPart:
        return "a version needs major, minor and patch numbers";
    case SemVerError::NotANumber:
        return "a version number holds a character that is not a digit";
    case SemVerError::LeadingZero:
        return "a version number has a leading zero";
    case SemVerError::Overflow:
        return "a version number is too large";
    case SemVerError::BadPreRelease:
        return "the pre-release part is malformed";
    case SemVerError::BadBuildMetadata:
        return "the build metadata is malformed";
    }
    return "malformed version";
}

std::expected<SemVer, SemVerError> parse_semver(std::string_view text)
{
    SemVer version;

    // Build metadata is split off first: it may itself contain '-'.
    if (auto const plus = text.find('+'); plus != std::string_view::npos) {
        auto const build = text.substr(plus + 1);
        if (auto checked = check_identifiers(build, false); !checked)
            return std::unexpected(checked.error());
        version.build_metadata = std::string(build);
        text = text.substr(0, plus);
    }
    if (auto const dash = text.find('-'); dash != std::string_view::npos) {
        auto const pre = text.substr(dash + 1);
        if (auto checked = check_identifiers(pre, true); !checked)
            return std::unexpected(checked.error());
        version.pre_release = std::string(pre);
        text = text.substr(0, dash);
    }

    std::uint64_t* const parts[] = { &version.major, &version.minor, &version.patch };
    for (std::size_t i = 0; i < 3; ++i) {
        auto const dot = text.find('.');
        bool const last = i == 2;
        if (last != (dot == std::string_view::npos))
            return std::unexpected(dot == std::string_view::npos ? SemVerError::MissingPart : SemVerError::NotANumber);
        auto number = parse_core_number(text.substr(0, dot));
        if (!number)
            return std::unexpected(number.error());
        *parts[i] = *number;
        if (!last)
            text = text.substr(dot + 1);
    }
    return version;
}

} // namespace tavik::config
