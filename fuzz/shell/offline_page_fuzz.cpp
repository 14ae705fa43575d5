// The offline page around an arbitrary title and retry address: html_escape leaves no
// '<', '>' or '"' and every '&' starts one of its entities; the page gains no '<' from
// its inputs, has its one "</script>", and the address literal ends exactly where the
// page's own script goes on.
#include "src/offline_page.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check_escaped(std::string_view text)
{
    auto out = tavik::shell::html_escape(text);
    std::string back;
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (c == '<' || c == '>' || c == '"')
            std::abort();
        if (c != '&') {
            back += c;
            continue;
        }
        auto rest = std::string_view(out).substr(i);
        bool matched = false;
        for (auto [entity, plain] : { std::pair { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' } }) {
            if (rest.starts_with(entity)) {
                back += plain;
                i += std::strlen(entity) - 1;
                matched = true;
                break;
            }
        }
        if (!matched)
            std::abort();
    }
    if (back != text)
        std::abort();
}

std::size_t count(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    check_escaped(input);

    // Title, then a NUL, then the retry address; the status from the first bytes.
    int status = size >= 2 ? static_cast<int>(static_cast<std::int16_t>(data[0] | data[1] << 8)) : 0;
    auto split = input.find('\0');
    auto title = input.substr(0, split);
    std::string retry(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

    static auto const plain = tavik::shell::offline_page_html("", 0, "");
    static auto const plain_opens = static_cast<std::size_t>(std::count(plain.begin(), plain.end(), '<'));
    auto page = tavik::shell::offline_page_html(title, status, retry);
    if (static_cast<std::size_t>(std::count(page.begin(), page.end(), '<')) != plain_opens)
        std::abort();
    if (count(lower(page), "</script") != 1 || count(page, "</script>") != 1)
        std::abort();

    // The literal after `var U="` ends at its first unescaped quote, has no raw line
    // break (U+2028 and U+2029 included), and what follows is the page's own script.
    constexpr std::string_view opening = "var U=\"";
    auto at = page.find(opening);
    if (at == std::string::npos)
        std::abort();
    std::size_t i = at + opening.size();
    for (; i < page.size() && page[i] != '"'; ++i) {
        if (page[i] == '\n' || page[i] == '\r'
            || (page.compare(i, 2, "\xe2\x80") == 0 && i + 2 < page.size()
                && (page[i + 2] == '\xa8' || page[i + 2] == '\xa9')))
            std::abort();
        if (page[i] == '\\')
            ++i;
    }
    auto after = std::string_view(plain).substr(plain.find(opening) + opening.size());
    if (std::string_view(page).substr(i) != after)
        std::abort();
    return 0;
}
