#include "platform/webview/gtk/jsc_json.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace tavik::webview::gtk {

namespace {

using nlohmann::json;

constexpr int max_depth = 64;

struct Unref {
    void operator()(JSCValue* v) const { g_object_unref(v); }
};
using ValuePtr = std::unique_ptr<JSCValue, Unref>;

bool skipped_in_object(JSCValue* v) { return jsc_value_is_undefined(v) || jsc_value_is_function(v); }

std::optional<json> convert(JSCValue* v, int depth)
{
    if (depth > max_depth)
        return std::nullopt;
    if (jsc_value_is_undefined(v) || jsc_value_is_null(v))
        return json(nullptr);
    if (jsc_value_is_boolean(v))
        return json(jsc_value_to_boolean(v) != FALSE);
    if (jsc_value_is_number(v)) {
        double d = jsc_value_to_double(v);
        // As JSON.stringify: not finite is null; integral values are integers.
        if (!std::isfinite(d))
            return json(nullptr);
        if (d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0)
            return json(static_cast<std::int64_t>(d));
        return json(d);
    }
    if (jsc_value_is_string(v)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(v);
        gsize size = 0;
        auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
        json text(std::string(data ? data : "", size));
        g_bytes_unref(bytes);
        return text;
    }
    if (!jsc_value_is_object(v) || jsc_value_is_function(v) || jsc_value_is_typed_array(v)
        || jsc_value_is_array_buffer(v) || jsc_value_object_is_instance_of(v, "Date"))
        return std::nullopt;
    if (jsc_value_object_has_property(v, "toJSON"))
        return std::nullopt;

    if (jsc_value_is_array(v)) {
        ValuePtr length(jsc_value_object_get_property(v, "length"));
        auto count = static_cast<guint>(jsc_value_to_int32(length.get()));
        json list = json::array();
        for (guint i = 0; i < count; ++i) {
            ValuePtr item(jsc_value_object_get_property_at_index(v, i));
            if (skipped_in_object(item.get())) {
                list.push_back(nullptr);
                continue;
            }
            auto converted = convert(item.get(), depth + 1);
            if (!converted)
                return std::nullopt;
            list.push_back(std::move(*converted));
        }
        return list;
    }

    json object = json::object();
    gchar** names = jsc_value_object_enumerate_properties(v);
    for (gchar** name = names; name && *name; ++name) {
        ValuePtr item(jsc_value_object_get_property(v, *name));
        if (skipped_in_object(item.get()))
            continue;
        auto converted = convert(item.get(), depth + 1);
        if (!converted) {
            g_strfreev(names);
            return std::nullopt;
        }
        object[*name] = std::move(*converted);
    }
    g_strfreev(names);
    return object;
}

} // namespace

std::optional<json> json_from_jsc(JSCValue* value) { return convert(value, 0); }

} // namespace tavik::webview::gtk
