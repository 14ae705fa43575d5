// Fuzzes the URL parser, serializer and patterns with arbitrary bytes.
// Run with -DTAVIK_FUZZ=ON -DTAVIK_SANITIZE=address under clang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/url/pattern.h"
#include "platform/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    static auto const base = tavik::url::parse("https://user:pw@base.example:8443/a/b/c?q#f");
    static auto const file_base = tavik::url::parse("file:///C:/dir/file");

    for (auto const* b : { static_cast<tavik::url::Url const*>(nullptr), &*base, &*file_base }) {
        auto url = tavik::url::parse(input, b);
        if (!url)
            continue;
        // Every getter runs; parsing the serialization again changes nothing.
        auto const href = url->href();
        (void)url->host();
        (void)url->search();
        (void)url->hash();
        (void)url->origin();
        auto again = tavik::url::parse(href);
        if (!again || again->href() != href)
            __builtin_trap();

        // The input as a pattern against the URL it parsed to.
        if (auto pattern = tavik::url::UrlPattern::compile(input))
            (void)pattern->matches(*url);
    }
    auto const label = tavik::url::LabelPattern::compile(input);
    (void)label.matches("tavik-battle-7");
    (void)label.matches(input);
    return 0;
}
