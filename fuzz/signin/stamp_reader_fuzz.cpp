// The sign-out stamp's text: never crashes; a value it reads is written back the same.
#include "shared-signin/dir_lock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto stamp = tavik::signin::detail::parse_signed_out_at(text);
    if (stamp != 0 && tavik::signin::detail::parse_signed_out_at(std::to_string(stamp) + "\n") != stamp)
        std::abort();
    return 0;
}
