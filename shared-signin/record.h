#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::signin {

// The one record that all of the maker's desktop apps share: who is signed in, the refresh
// token of that sign-in and when the record was built. Every value has passed the rules of
// shared_record_new() or parse_shared_record(); nothing else makes one.
struct SharedRecord {
    std::uint8_t v { 1 };
    std::string user_id;       // 1-64 bytes of A-Z a-z 0-9 _ -
    std::string refresh_token; // 16-4096 bytes of A-Z a-z 0-9 + - . / = _ ~
    std::int64_t updated_at { 0 }; // ms since 1970; 0 when the stored text had none
};

// Wall-clock milliseconds since 1970-01-01 00:00 UTC, fraction dropped; 0 before 1970.
[[nodiscard]] std::int64_t now_ms();

// True when any byte of `text` lies outside the refresh-token set (false for "").
[[nodiscard]] bool has_non_token_char(std::string_view text);

// A record stamped now_ms(), or none when the id or the token breaks a rule.
[[nodiscard]] std::optional<SharedRecord> shared_record_new(std::string_view user_id,
                                                            std::string_view refresh_token);

// Compact text form, keys in field order: {"v":1,"user_id":"…","refresh_token":"…","updated_at":…}
[[nodiscard]] std::string shared_record_to_json(SharedRecord const& record);

// The strict reader of a stored text: the object or the array form with surrounding JSON white
// space only, integers without fraction or exponent, a known key at most once. None when the
// text cannot be read or the record breaks a rule.
[[nodiscard]] std::optional<SharedRecord> parse_shared_record(std::string_view text);

namespace detail {
// now_ms() for a given time since the epoch.
[[nodiscard]] std::int64_t epoch_ms(std::chrono::system_clock::duration since_epoch);
} // namespace detail

} // namespace tavik::signin
