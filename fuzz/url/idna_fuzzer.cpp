// Fuzzes domain to ASCII against ICU's UTS #46 processing with arbitrary bytes,
// made well-formed UTF-8 first as the host parser does. Run with
// -DTAVIK_FUZZ=ON -DTAVIK_SANITIZE=address under clang.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url/host.h"
#include "platform/url/percent_encode.h"
#include "tests/support/icu_domain_to_ascii.h"

namespace {

// ICU 72 lets a decoded label begin with "xn--"; the current UTS #46 does not.
bool has_nested_ace_label(std::string const& domain)
{
    return domain.starts_with("xn--xn--") || domain.find(".xn--xn--") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static tavik::test::IcuDomainToAscii const icu;
    std::string const domain = tavik::url::scrub_utf8(std::string_view(reinterpret_cast<char const*>(data), size));
    auto const ours = tavik::url::domain_to_ascii(domain);
    // ICU refuses long input, and decoding long A-labels, where the standard
    // sets no limit; only shorter domains are compared.
    bool too_long = false;
    auto const expected = icu(domain, &too_long);
    bool const compared = domain.size() <= 1000 && !too_long;
    if (compared && ours.has_value() != expected.has_value()) {
        if (!(expected && has_nested_ace_label(*expected)))
            __builtin_trap();
    }
    if (ours) {
        if (compared && expected && *ours != *expected)
            __builtin_trap();
        // An answer is its own answer.
        auto const again = tavik::url::domain_to_ascii(*ours);
        if (!again || *again != *ours)
            __builtin_trap();
    }
    return 0;
}
