# Build step: cmake -DINPUT=bridge.js -DMAKER_DOMAIN=... -DJS_OUT=... -DCPP_OUT=... -P embed_bridge.cmake
# Writes the bridge script with the maker domain put in and the final line feed taken off
# (JS_OUT, for the script tests), and the same bytes as a C++ definition of bridge_script().
set(placeholder "@TAVIK_MAKER_DOMAIN@")

file(READ "${INPUT}" text)
string(FIND "${text}" "${placeholder}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${INPUT} has no ${placeholder}")
endif()
string(REPLACE "${placeholder}" "${MAKER_DOMAIN}" text "${text}")
# The script must end with the close of its second part, not with a line end.
string(REGEX REPLACE "[\r\n]+$" "" text "${text}")

file(WRITE "${JS_OUT}.tmp" "${text}")
file(READ "${JS_OUT}.tmp" hex HEX)
file(RENAME "${JS_OUT}.tmp" "${JS_OUT}")

# Every byte as \xNN: no raw-string delimiter to collide with, and each escape ends
# where the next backslash starts.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
# Sixteen bytes (64 characters of escapes) to a line.
string(REPEAT "." 64 line)
string(REGEX REPLACE "(${line})" "\\1\"\n    \"" hex "${hex}")
set(cpp "// Generated from web/bridge.js by web/embed_bridge.cmake; do not edit.
#include \"web/init_script.h\"

namespace tavik::web {

namespace {

constexpr char text[] =
    \"${hex}\";

} // namespace

std::string_view bridge_script()
{
    return { text, sizeof text - 1 };
}

} // namespace tavik::web
")
file(WRITE "${CPP_OUT}" "${cpp}")
