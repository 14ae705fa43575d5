#pragma once

#include <string>
#include <string_view>

namespace tavik::url {

// The percent-encode sets of the URL Standard, each a superset of the one before
// it except where noted.
enum class EncodeSet {
    C0Control,
    Fragment,     // C0 control + space " < > `
    Query,        // C0 control + space " # < >
    SpecialQuery, // query + '
    Path,         // query + ? ^ ` { }
    Userinfo,     // path + / : ; = @ [ \ ] |
    Component,    // userinfo + $ % & + ,
};

// Whether `byte` is percent-encoded under `set`. Every byte of a non-ASCII
// code point is, in every set.
[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);

// UTF-8 percent-encodes `input` (already UTF-8) onto `out`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

// Percent-decodes `input` into bytes; a '%' without two hex digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view input);

// Replaces each ill-formed UTF-8 sequence with U+FFFD, as a UTF-8 decoder with
// replacement does, so later stages only ever see scalar values.
[[nodiscard]] std::string scrub_utf8(std::string_view input);

} // namespace tavik::url
