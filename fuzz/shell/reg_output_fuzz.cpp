// The reader of `reg query` output: never crashes; the language is one of the known
// ones or empty, and only a decided answer names one.
#include "src/boot_lang.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto answer = tavik::shell::parse_reg_output(text);
    auto const& lang = answer.language;
    if (!(lang.empty() || lang == "fa" || lang == "en" || lang == "ar"))
        std::abort();
    if (!answer.decided && !lang.empty())
        std::abort();
    return 0;
}
