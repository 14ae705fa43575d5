// The installer's file name from the page: what is kept is 1 to 128 bytes of
// [A-Za-z0-9._-] with no dot at either end, and cleaning it again changes nothing.
#include "src/commands/updater.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto name = tavik::shell::clean_installer_name(text);
    if (!name)
        return 0;
    if (name->empty() || name->size() > 128 || name->front() == '.' || name->back() == '.')
        std::abort();
    for (char c : *name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_';
        if (!allowed)
            std::abort();
    }
    if (tavik::shell::clean_installer_name(*name) != name)
        std::abort();
    return 0;
}
