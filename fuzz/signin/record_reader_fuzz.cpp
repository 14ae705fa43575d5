// The strict reader of stored record texts: never crashes, and what it accepts writes back
// to a text it reads the same way.
#include "shared-signin/record.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto record = tavik::signin::parse_shared_record(text);
    if (record) {
        auto again = tavik::signin::parse_shared_record(tavik::signin::shared_record_to_json(*record));
        if (!again || again->user_id != record->user_id || again->refresh_token != record->refresh_token
            || again->updated_at != record->updated_at)
            std::abort();
    }
    return 0;
}
