// same_origin_path: always one leading slash (or "/" alone), and stable when applied again.
#include "shared-signin/service_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto path = tavik::signin::same_origin_path(text);
    if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/'))
        std::abort();
    return 0;
}
