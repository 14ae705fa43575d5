#include "src/boot_lang.h"

#include <charconv>
#include <cstdint>

#include "platform/os/process.h"
#include "platform/os/unicode_text.h"

namespace tavik::shell {

namespace {

// The last run of characters between Unicode white space. The output is
// read as UTF-8; an ill-formed byte is a character that is no space.
std::string_view last_word(std::string_view text)
{
    std::size_t start = 0, end = 0;
    std::size_t at = 0;
    bool in_word = false;
    while (at < text.size()) {
        std::size_t here = at;
        bool space = os::is_white_space(os::next_scalar(text, at));
        if (!space && !in_word)
            start = here;
        if (!space)
            end = at;
        in_word = !space;
    }
    return text.substr(start, end - start);
}

// An unsigned 32-bit decimal number: an optional '+', then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view word)
{
    if (word.starts_with('+'))
        word.remove_prefix(1);
    if (word.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 10);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

} // namespace

RegAnswer parse_reg_output(std::string_view output)
{
    auto number = parse_u32(last_word(output));
    if (!number)
        return {};
    switch (*number & 0x3FF) {
    case 0x29:
        return { true, "fa" };
    case 0x09:
        return { true, "en" };
    case 0x01:
        return { true, "ar" };
    default:
        return { true, "" };
    }
}

std::vector<std::string> installer_language_keys(std::optional<std::string> const& publisher,
    std::string_view identifier, std::string_view product_name)
{
    std::vector<std::string> makers;
    if (publisher)
        makers.push_back(*publisher);
    if (auto first = identifier.find('.'); first != std::string_view::npos) {
        auto rest = identifier.substr(first + 1);
        makers.emplace_back(rest.substr(0, rest.find('.')));
    }
    std::vector<std::string> keys;
    for (auto const& maker : makers)
        keys.push_back("HKCU\\Software\\" + maker + "\\" + std::string(product_name));
    return keys;
}

std::string boot_language(std::optional<std::string> const& publisher, std::string_view identifier,
    std::string_view product_name)
{
    for (auto const& key : installer_language_keys(publisher, identifier, product_name)) {
        auto finished = os::run({ os::system_program("reg"), "query", key, "/v", "Installer Language" },
            { os::Stream::Inherit, os::Stream::Capture, os::Stream::Capture });
        if (!finished)
            continue;
        auto answer = parse_reg_output(finished->out);
        if (answer.decided)
            return answer.language;
    }
    return "";
}

} // namespace tavik::shell
