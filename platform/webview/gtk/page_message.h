#pragma once

// The arguments of one page call on their way from the page's JavaScript
// engine (web process) to the command (UI process), as a GVariant tree:
// null "()", booleans "b", integers "x", other numbers "d", strings "ay"
// (UTF-8), arrays "av", objects "a(ayv)". Strings are not copied on the way
// in, and the tree crosses the process boundary as one block.

#include <expected>
#include <string>

#include <JavaScriptCore/JavaScript.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/webview/message_limits.h"

namespace tavik::webview::gtk {

struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, Unref>;

// Reads `value` the way JSON.stringify sees it (own enumerable properties
// through `own_entries`, the page's original Object.entries; toJSON is called;
// undefined and functions are left out of objects and are null in arrays;
// numbers that are not finite are null), stopping at the first limit passed:
// nothing is read past it. `undefined` arguments are an empty object.
// Thread of the value's context.
// Strings are read as the engine holds them and written as UTF-8 by us (a
// lone surrogate becomes U+FFFD). Exceptions thrown by page code on the way
// (a getter, toJSON) are swallowed.
[[nodiscard]] std::expected<VariantPtr, Limit> arguments_to_variant(JSContextRef context, JSValueRef value,
    JSObjectRef own_entries, MessageLimits const& limits = message_limits);

// Whether `value` is an ArrayBuffer or a typed array, sent as bytes.
[[nodiscard]] bool is_bytes(JSContextRef context, JSValueRef value);
// Its bytes as "ay", or the Bytes limit.
[[nodiscard]] std::expected<VariantPtr, Limit> bytes_to_variant(JSContextRef context, JSValueRef value,
    MessageLimits const& limits = message_limits);

// The tree back as JSON; an error for a shape the encoder never makes or a
// tree deeper than the depth limit. Any thread.
[[nodiscard]] std::expected<nlohmann::json, std::string> variant_to_json(GVariant* value,
    MessageLimits const& limits = message_limits);

} // namespace tavik::webview::gtk
