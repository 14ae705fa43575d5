#include "platform/webview/gtk/page_message.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <string_view>

namespace tavik::webview::gtk {

namespace {

using nlohmann::json;

struct StringRelease {
    void operator()(OpaqueJSString* s) const { JSStringRelease(s); }
};
using StringPtr = std::unique_ptr<OpaqueJSString, StringRelease>;

StringPtr js_string(char const* text) { return StringPtr(JSStringCreateWithUTF8CString(text)); }

// The ASCII units at the start of `in`, copied to `out` sixteen (SSE2) or
// eight at a time; returns how many.
std::size_t narrow_ascii(JSChar const* in, std::size_t n, char* out)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i const non_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(in + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(in + i + 8));
        __m128i high = _mm_and_si128(_mm_or_si128(a, b), non_ascii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, in + i, 8);
        std::memcpy(&b, in + i + 4, 8);
        if (((a | b) & 0xFF80FF80FF80FF80ull) != 0)
            break;
        for (std::size_t k = 0; k < 8; ++k)
            out[i + k] = static_cast<char>(in[i + k]);
    }
    for (; i < n && in[i] < 0x80; ++i)
        out[i] = static_cast<char>(in[i]);
    return i;
}

// UTF-16 to UTF-8 into `out`, which has room for 3 bytes per unit; returns
// the bytes written. Runs of ASCII go eight units at a time.
std::size_t to_utf8(JSChar const* in, std::size_t n, char* out)
{
    char* o = out;
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t a = 0, b = 0;
            std::memcpy(&a, in + i, 8);
            std::memcpy(&b, in + i + 4, 8);
            if (((a | b) & 0xFF80FF80FF80FF80ull) == 0) {
                for (int k = 0; k < 8; ++k)
                    o[k] = static_cast<char>(in[i + static_cast<std::size_t>(k)]);
                o += 8;
                i += 8;
                continue;
            }
        }
        char32_t c = in[i++];
        if (c >= 0xD800 && c <= 0xDBFF && i < n && in[i] >= 0xDC00 && in[i] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i++] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return static_cast<std::size_t>(o - out);
}

class Encoder {
public:
    Encoder(JSContextRef context, JSObjectRef own_entries, MessageLimits const& limits)
        : m_context(context)
        , m_own_entries(own_entries)
        , m_limits(limits)
        , m_length(js_string("length"))
        , m_to_json(js_string("toJSON"))
    {
    }

    // A floating reference, or null once a limit is passed. `depth` counts
    // the containers around `v`.
    GVariant* encode(JSValueRef v, std::uint32_t depth)
    {
        if (!count_value())
            return nullptr;
        switch (JSValueGetType(m_context, v)) {
        case kJSTypeBoolean:
            return g_variant_new_boolean(JSValueToBoolean(m_context, v));
        case kJSTypeNumber:
            return number(JSValueToNumber(m_context, v, nullptr));
        case kJSTypeString:
            return string(v);
        case kJSTypeObject:
            break;
        default:
            return unit();
        }
        JSObjectRef object = JSValueToObject(m_context, v, nullptr);
        if (!object || JSObjectIsFunction(m_context, object))
            return unit();

        // As JSON.stringify: what toJSON gives stands for the object (dates
        // become their text this way).
        JSValueRef to_json = JSObjectGetProperty(m_context, object, m_to_json.get(), &m_ignored);
        if (to_json && JSValueIsObject(m_context, to_json)
            && JSObjectIsFunction(m_context, JSValueToObject(m_context, to_json, nullptr))) {
            JSValueRef key = JSValueMakeString(m_context, js_string("").get());
            JSValueRef replaced = JSObjectCallAsFunction(m_context, JSValueToObject(m_context, to_json, nullptr), object,
                1, &key, &m_ignored);
            --m_values;
            return encode(replaced ? replaced : JSValueMakeNull(m_context), depth);
        }

        if (depth + 1 > m_limits.depth)
            return fail(Limit::Depth);
        if (JSValueIsArray(m_context, v))
            return array(object, depth + 1);
        return entries(object, depth + 1);
    }

    Limit failure() const { return m_failure; }

private:
    static GVariant* unit() { return g_variant_new_tuple(nullptr, 0); }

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
            return unit();
        if (d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0)
            return g_variant_new_int64(static_cast<std::int64_t>(d));
        return g_variant_new_double(d);
    }

    // As "ay", checked against the byte limit before any byte is written.
    GVariant* string(JSValueRef v)
    {
        StringPtr text(JSValueToStringCopy(m_context, v, nullptr));
        std::size_t n = text ? JSStringGetLength(text.get()) : 0;
        // UTF-8 takes at least a byte per unit.
        if (m_bytes + n > m_limits.bytes)
            return fail(Limit::Bytes);
        auto* utf8 = new std::string();
        if (n > 0) {
            // Sized for ASCII first (base64 is), then for the rest as it comes.
            JSChar const* units = JSStringGetCharactersPtr(text.get());
            std::size_t ascii = 0;
            utf8->resize_and_overwrite(n, [&](char* out, std::size_t) { return ascii = narrow_ascii(units, n, out); });
            if (ascii < n) {
                utf8->resize_and_overwrite(ascii + 3 * (n - ascii),
                    [&](char* out, std::size_t) { return ascii + to_utf8(units + ascii, n - ascii, out + ascii); });
            }
        }
        if (!add_bytes(utf8->size())) {
            delete utf8;
            return nullptr;
        }
        GBytes* bytes = g_bytes_new_with_free_func(utf8->data(), utf8->size(),
            [](gpointer p) { delete static_cast<std::string*>(p); }, utf8);
        GVariant* out = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
        g_bytes_unref(bytes);
        return out;
    }

    bool skipped_in_object(JSValueRef v)
    {
        auto type = JSValueGetType(m_context, v);
        if (type == kJSTypeUndefined || type == kJSTypeSymbol)
            return true;
        return type == kJSTypeObject && JSObjectIsFunction(m_context, JSValueToObject(m_context, v, nullptr));
    }

    double length_of(JSObjectRef object)
    {
        double length = JSValueToNumber(m_context, JSObjectGetProperty(m_context, object, m_length.get(), &m_ignored),
            nullptr);
        return length >= 0 ? length : 0;
    }

    GVariant* array(JSObjectRef object, std::uint32_t depth)
    {
        double length = length_of(object);
        if (length > static_cast<double>(m_limits.array_length))
            return fail(Limit::ArrayLength);
        auto count = static_cast<unsigned>(length);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
        for (unsigned i = 0; i < count; ++i) {
            JSValueRef item = JSObjectGetPropertyAtIndex(m_context, object, i, &m_ignored);
            GVariant* element = !item || skipped_in_object(item) ? (count_value() ? unit() : nullptr)
                                                                 : encode(item, depth);
            if (!element) {
                g_variant_builder_clear(&builder);
                return nullptr;
            }
            g_variant_builder_add_value(&builder, g_variant_new_variant(element));
        }
        return g_variant_builder_end(&builder);
    }

    GVariant* entries(JSObjectRef object, std::uint32_t depth)
    {
        // A typed array's elements are its entries; bound them before listing.
        if (JSValueGetTypedArrayType(m_context, object, nullptr) != kJSTypedArrayTypeNone
            && JSValueGetTypedArrayType(m_context, object, nullptr) != kJSTypedArrayTypeArrayBuffer
            && JSObjectGetTypedArrayLength(m_context, object, nullptr) > m_limits.values)
            return fail(Limit::Values);
        JSValueRef argument = object;
        JSValueRef listed = m_own_entries
            ? JSObjectCallAsFunction(m_context, m_own_entries, nullptr, 1, &argument, &m_ignored)
            : nullptr;
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ayv)"));
        JSObjectRef list = listed && JSValueIsArray(m_context, listed) ? JSValueToObject(m_context, listed, nullptr)
                                                                       : nullptr;
        auto count = list ? static_cast<unsigned>(length_of(list)) : 0u;
        for (unsigned i = 0; i < count; ++i) {
            JSObjectRef entry = JSValueToObject(m_context, JSObjectGetPropertyAtIndex(m_context, list, i, nullptr), nullptr);
            if (!entry)
                continue;
            JSValueRef key = JSObjectGetPropertyAtIndex(m_context, entry, 0, nullptr);
            JSValueRef item = JSObjectGetPropertyAtIndex(m_context, entry, 1, nullptr);
            if (!JSValueIsString(m_context, key) || skipped_in_object(item))
                continue;
            GVariant* name = string(key);
            GVariant* element = name ? encode(item, depth) : nullptr;
            if (!element) {
                if (name)
                    g_variant_unref(g_variant_ref_sink(name));
                g_variant_builder_clear(&builder);
                return nullptr;
            }
            GVariant* pair[2] = { name, g_variant_new_variant(element) };
            g_variant_builder_add_value(&builder, g_variant_new_tuple(pair, 2));
        }
        return g_variant_builder_end(&builder);
    }

    JSContextRef m_context;
    JSObjectRef m_own_entries;
    MessageLimits const& m_limits;
    StringPtr m_length;
    StringPtr m_to_json;
    JSValueRef m_ignored { nullptr };
    std::uint64_t m_values { 0 };
    std::uint64_t m_bytes { 0 };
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

std::expected<VariantPtr, Limit> arguments_to_variant(JSContextRef context, JSValueRef value, JSObjectRef own_entries,
    MessageLimits const& limits)
{
    if (!value || JSValueIsUndefined(context, value))
        return VariantPtr(g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(ayv)"), nullptr, 0)));
    Encoder encoder(context, own_entries, limits);
    GVariant* encoded = encoder.encode(value, 0);
    if (!encoded)
        return std::unexpected(encoder.failure());
    return VariantPtr(g_variant_ref_sink(encoded));
}

bool is_bytes(JSContextRef context, JSValueRef value)
{
    return value && JSValueGetTypedArrayType(context, value, nullptr) != kJSTypedArrayTypeNone;
}

std::expected<VariantPtr, Limit> bytes_to_variant(JSContextRef context, JSValueRef value, MessageLimits const& limits)
{
    JSObjectRef object = JSValueToObject(context, value, nullptr);
    void const* data = nullptr;
    std::size_t size = 0;
    if (JSValueGetTypedArrayType(context, value, nullptr) == kJSTypedArrayTypeArrayBuffer) {
        data = JSObjectGetArrayBufferBytesPtr(context, object, nullptr);
        size = JSObjectGetArrayBufferByteLength(context, object, nullptr);
    } else {
        // The pointer is to the start of the whole buffer, not of the view.
        auto const* base = static_cast<char const*>(JSObjectGetTypedArrayBytesPtr(context, object, nullptr));
        data = base ? base + JSObjectGetTypedArrayByteOffset(context, object, nullptr) : nullptr;
        size = JSObjectGetTypedArrayByteLength(context, object, nullptr);
    }
    if (size > limits.bytes)
        return std::unexpected(Limit::Bytes);
    return VariantPtr(g_variant_ref_sink(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, size ? data : nullptr, size, 1)));
}

std::expected<json, std::string> variant_to_json(GVariant* value, MessageLimits const& limits)
{
    return decode(value, 0, limits);
}

} // namespace tavik::webview::gtk
