#include "platform/webview/gtk/page_message.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tavik::webview::gtk {

namespace {

using nlohmann::json;

struct ValueUnref {
    void operator()(JSCValue* v) const { g_object_unref(v); }
};
using ValuePtr = std::unique_ptr<JSCValue, ValueUnref>;

struct BytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};

class Encoder {
public:
    Encoder(JSCValue* own_entries, MessageLimits const& limits)
        : m_own_entries(own_entries)
        , m_limits(limits)
    {
    }

    // A floating reference, or null with m_failed set. `depth` counts the
    // containers around `v`.
    GVariant* encode(JSCValue* v, std::uint32_t depth)
    {
        if (!count_value())
            return nullptr;
        if (jsc_value_is_undefined(v) || jsc_value_is_null(v))
            return g_variant_new_tuple(nullptr, 0);
        if (jsc_value_is_boolean(v))
            return g_variant_new_boolean(jsc_value_to_boolean(v));
        if (jsc_value_is_number(v))
            return number(jsc_value_to_double(v));
        if (jsc_value_is_string(v))
            return string(v);
        if (!jsc_value_is_object(v) || jsc_value_is_function(v))
            return g_variant_new_tuple(nullptr, 0);

        // As JSON.stringify: what toJSON gives stands for the object (dates
        // become their text this way).
        if (jsc_value_object_has_property(v, "toJSON")) {
            ValuePtr to_json(jsc_value_object_get_property(v, "toJSON"));
            if (jsc_value_is_function(to_json.get())) {
                ValuePtr replaced(jsc_value_object_invoke_method(v, "toJSON", G_TYPE_STRING, "", G_TYPE_NONE));
                if (!replaced)
                    return g_variant_new_tuple(nullptr, 0);
                --m_values;
                return encode(replaced.get(), depth);
            }
        }

        if (depth + 1 > m_limits.depth)
            return fail(Limit::Depth);
        if (jsc_value_is_array(v))
            return array(v, depth + 1);
        return object(v, depth + 1);
    }

    Limit failure() const { return m_failure; }

private:
    bool count_value()
    {
        if (++m_values > m_limits.values) {
            fail(Limit::Values);
            return false;
        }
        return true;
    }

    GVariant* fail(Limit which)
    {
        m_failed = true;
        m_failure = which;
        return nullptr;
    }

    bool add_bytes(std::uint64_t n)
    {
        m_bytes += n;
        if (m_bytes > m_limits.bytes) {
            fail(Limit::Bytes);
            return false;
        }
        return true;
    }

    static GVariant* number(double d)
    {
        // As JSON.stringify: not finite is null; integral values are integers.
        if (!std::isfinite(d))
            return g_variant_new_tuple(nullptr, 0);
        if (d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0)
            return g_variant_new_int64(static_cast<std::int64_t>(d));
        return g_variant_new_double(d);
    }

    GVariant* string(JSCValue* v)
    {
        std::unique_ptr<GBytes, BytesUnref> bytes(jsc_value_to_string_as_bytes(v));
        if (!add_bytes(g_bytes_get_size(bytes.get())))
            return nullptr;
        return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
    }

    static bool skipped_in_object(JSCValue* v) { return jsc_value_is_undefined(v) || jsc_value_is_function(v); }

    GVariant* array(JSCValue* v, std::uint32_t depth)
    {
        ValuePtr length_value(jsc_value_object_get_property(v, "length"));
        double length = jsc_value_to_double(length_value.get());
        if (!(length >= 0))
            length = 0;
        if (length > static_cast<double>(m_limits.array_length))
            return fail(Limit::ArrayLength);
        auto count = static_cast<guint>(length);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
        for (guint i = 0; i < count; ++i) {
            ValuePtr item(jsc_value_object_get_property_at_index(v, i));
            GVariant* element = skipped_in_object(item.get()) ? (count_value() ? g_variant_new_tuple(nullptr, 0) : nullptr)
                                                              : encode(item.get(), depth);
            if (!element) {
                g_variant_builder_clear(&builder);
                return nullptr;
            }
            g_variant_builder_add_value(&builder, g_variant_new_variant(element));
        }
        return g_variant_builder_end(&builder);
    }

    GVariant* object(JSCValue* v, std::uint32_t depth)
    {
        // A typed array's elements are its entries; bound them before listing.
        if (jsc_value_is_typed_array(v) && jsc_value_typed_array_get_length(v) > m_limits.values)
            return fail(Limit::Values);
        ValuePtr entries(m_own_entries ? jsc_value_function_call(m_own_entries, JSC_TYPE_VALUE, v, G_TYPE_NONE)
                                       : nullptr);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ayv)"));
        if (entries && jsc_value_is_array(entries.get())) {
            ValuePtr length_value(jsc_value_object_get_property(entries.get(), "length"));
            auto count = static_cast<guint>(std::fmax(0.0, jsc_value_to_double(length_value.get())));
            for (guint i = 0; i < count; ++i) {
                ValuePtr entry(jsc_value_object_get_property_at_index(entries.get(), i));
                ValuePtr key(jsc_value_object_get_property_at_index(entry.get(), 0));
                ValuePtr item(jsc_value_object_get_property_at_index(entry.get(), 1));
                if (!jsc_value_is_string(key.get()) || skipped_in_object(item.get()))
                    continue;
                std::unique_ptr<GBytes, BytesUnref> name(jsc_value_to_string_as_bytes(key.get()));
                if (!add_bytes(g_bytes_get_size(name.get()))) {
                    g_variant_builder_clear(&builder);
                    return nullptr;
                }
                GVariant* element = encode(item.get(), depth);
                if (!element) {
                    g_variant_builder_clear(&builder);
                    return nullptr;
                }
                GVariant* pair[2] = {
                    g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, name.get(), TRUE),
                    g_variant_new_variant(element),
                };
                g_variant_builder_add_value(&builder, g_variant_new_tuple(pair, 2));
            }
        }
        return g_variant_builder_end(&builder);
    }

    JSCValue* m_own_entries;
    MessageLimits const& m_limits;
    std::uint64_t m_values { 0 };
    std::uint64_t m_bytes { 0 };
    bool m_failed { false };
    Limit m_failure { Limit::Depth };
};

std::string_view byte_string(GVariant* v)
{
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_variant_get_fixed_array(v, &size, 1));
    return { data ? data : "", size };
}

std::expected<json, std::string> decode(GVariant* v, std::uint32_t depth, MessageLimits const& limits)
{
    auto const* type = g_variant_get_type(v);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UNIT))
        return json(nullptr);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN))
        return json(g_variant_get_boolean(v) != FALSE);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64))
        return json(g_variant_get_int64(v));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE))
        return json(g_variant_get_double(v));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTESTRING))
        return json(std::string(byte_string(v)));
    bool is_array = g_variant_type_equal(type, G_VARIANT_TYPE("av"));
    if (!is_array && !g_variant_type_equal(type, G_VARIANT_TYPE("a(ayv)")))
        return std::unexpected(std::string("message refused: malformed arguments"));
    if (depth + 1 > limits.depth)
        return std::unexpected(limit_refusal(Limit::Depth, limits));

    json out = is_array ? json::array() : json::object();
    gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
        VariantPtr child(g_variant_get_child_value(v, i));
        VariantPtr key(is_array ? nullptr : g_variant_get_child_value(child.get(), 0));
        VariantPtr boxed(is_array ? g_variant_get_variant(child.get()) : nullptr);
        if (!is_array) {
            VariantPtr inner(g_variant_get_child_value(child.get(), 1));
            boxed.reset(g_variant_get_variant(inner.get()));
        }
        auto item = decode(boxed.get(), depth + 1, limits);
        if (!item)
            return item;
        if (is_array)
            out.push_back(std::move(*item));
        else
            out[std::string(byte_string(key.get()))] = std::move(*item);
    }
    return out;
}

} // namespace

std::expected<VariantPtr, Limit> arguments_to_variant(JSCValue* value, JSCValue* own_entries, MessageLimits const& limits)
{
    if (jsc_value_is_undefined(value))
        return VariantPtr(g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(ayv)"), nullptr, 0)));
    Encoder encoder(own_entries, limits);
    GVariant* encoded = encoder.encode(value, 0);
    if (!encoded)
        return std::unexpected(encoder.failure());
    return VariantPtr(g_variant_ref_sink(encoded));
}

std::expected<VariantPtr, Limit> bytes_to_variant(JSCValue* value, MessageLimits const& limits)
{
    gsize size = 0;
    void const* data = nullptr;
    if (jsc_value_is_array_buffer(value)) {
        data = jsc_value_array_buffer_get_data(value, &size);
    } else if (jsc_value_is_typed_array(value)) {
        gsize length = 0;
        data = jsc_value_typed_array_get_data(value, &length);
        size = jsc_value_typed_array_get_size(value);
    }
    if (size > limits.bytes)
        return std::unexpected(Limit::Bytes);
    return VariantPtr(g_variant_ref_sink(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1)));
}

std::expected<json, std::string> variant_to_json(GVariant* value, MessageLimits const& limits)
{
    return decode(value, 0, limits);
}

} // namespace tavik::webview::gtk
