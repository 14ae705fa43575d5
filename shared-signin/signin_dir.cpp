// Where the shared sign-in directory is, and the stamp's text: the same on every system.
#include "shared-signin/dir_lock.h"

#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "shared-signin/text.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

namespace tavik::signin {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> getenv_nonempty(char const* name)
{
    auto value = os::get_env(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

} // namespace

namespace detail {

std::string signin_dir_name(std::string_view const* home)
{
    std::uint32_t h = 0x84222325u;
    if (home && is_valid_utf8(*home)) {
        for (char c : *home) {
            h = (h ^ static_cast<std::uint8_t>(c)) * 0x1B3u;
        }
    }
    std::array<char, 9> hex {};
    std::snprintf(hex.data(), hex.size(), "%08x", h);
    return std::string("tavik-signin-") + hex.data();
}

std::int64_t parse_signed_out_at(std::string_view text)
{
    if (!is_valid_utf8(text))
        return 0;
    text = trim_unicode_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
    }
    // Parsed with the sign, so that the lowest value is in range.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return value;
}

} // namespace detail

fs::path signin_dir()
{
    if (auto dir = getenv_nonempty("TAVIK_SIGNIN_DIR"))
        return os::path_from_utf8(*dir);
    fs::path base;
    if (auto runtime = getenv_nonempty("XDG_RUNTIME_DIR")) {
        base = os::path_from_utf8(*runtime);
    } else {
        base = os::temp_dir();
    }
    auto home = os::get_env("HOME");
    std::string_view home_view = home ? std::string_view(*home) : std::string_view();
    return base / detail::signin_dir_name(home ? &home_view : nullptr);
}


} // namespace tavik::signin
