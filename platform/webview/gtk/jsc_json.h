#pragma once

#include <optional>

#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

namespace tavik::webview::gtk {

// Reads a message from the page straight into a JSON value, the way
// JSON.stringify would see it, without writing and lexing JSON text: large
// strings cost one copy. Nullopt for what it does not handle (functions at
// the top, dates, objects with toJSON, typed arrays, cycles, deep nesting);
// the caller then goes through JSON text. Main thread.
[[nodiscard]] std::optional<nlohmann::json> json_from_jsc(JSCValue* value);

} // namespace tavik::webview::gtk
