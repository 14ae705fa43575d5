// The start address taken from the command line: the check never crashes, the chosen
// address is the argument exactly when the check passes, and upper-casing the address
// does not change the answer.
#include "src/start_url.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string text(reinterpret_cast<char const*>(data), size);
    bool ok = tavik::shell::is_panel_host_https(text);
    std::array<std::string, 2> const args { "tavik-graph", text };
    auto chosen = tavik::shell::choose_start_url(args);
    if (chosen != (ok ? text : tavik::shell::panel_url()))
        std::abort();

    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (tavik::shell::is_panel_host_https(upper) != ok)
        std::abort();
    return 0;
}
