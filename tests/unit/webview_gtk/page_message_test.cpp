// Page-call arguments read out of the JavaScript engine and back as JSON:
// the value JSON.stringify gives, and the limits.
#include "platform/webview/gtk/page_message.h"

#include <gtest/gtest.h>

namespace tavik::webview::gtk {
namespace {

using nlohmann::json;

// A fresh engine; `entries` is its own Object.entries, as the page API hands it over.
class Engine {
public:
    Engine()
        : m_context(JSGlobalContextCreate(nullptr))
        , m_entries(JSValueToObject(m_context, evaluate("Object.entries"), nullptr))
    {
        JSValueProtect(m_context, m_entries);
    }
    ~Engine()
    {
        JSValueUnprotect(m_context, m_entries);
        JSGlobalContextRelease(m_context);
    }
    JSValueRef evaluate(std::string const& script)
    {
        JSStringRef text = JSStringCreateWithUTF8CString(script.c_str());
        JSValueRef value = JSEvaluateScript(m_context, text, nullptr, nullptr, 1, nullptr);
        JSStringRelease(text);
        return value;
    }
    // The arguments `expression` gives, read and decoded; or the error text.
    std::expected<json, std::string> read(std::string const& prelude, std::string const& expression,
        MessageLimits const& limits = message_limits)
    {
        if (!prelude.empty())
            evaluate(prelude);
        auto variant = arguments_to_variant(m_context, evaluate("(" + expression + ")"), m_entries, limits);
        if (!variant)
            return std::unexpected(limit_refusal(variant.error(), limits));
        return variant_to_json(variant->get(), limits);
    }
    std::string stringify(std::string const& expression)
    {
        JSStringRef text = JSValueToStringCopy(m_context, evaluate("JSON.stringify(" + expression + ")"), nullptr);
        std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
        out.resize(JSStringGetUTF8CString(text, out.data(), out.size()) - 1);
        JSStringRelease(text);
        return out;
    }
    bool truthy(std::string const& expression) { return JSValueToBoolean(m_context, evaluate(expression)); }
    JSGlobalContextRef context() { return m_context; }

private:
    JSGlobalContextRef m_context;
    JSObjectRef m_entries;
};

struct ValueCase {
    std::string name;
    std::string expression;
};
void PrintTo(ValueCase const& c, std::ostream* out) { *out << c.name; }

class ArgumentsAsJsonTest : public testing::TestWithParam<ValueCase> { };

TEST_P(ArgumentsAsJsonTest, AgreesWithJsonStringify)
{
    auto const& c = GetParam();
    Engine engine;
    auto read = engine.read("", c.expression);
    ASSERT_TRUE(read.has_value()) << read.error();
    json expected = json::parse(engine.stringify(c.expression));
    EXPECT_EQ(*read, expected);
    // Integral numbers are integers, as nlohmann reads them from text.
    EXPECT_EQ(read->dump(), expected.dump());
}

INSTANTIATE_TEST_SUITE_P(Gtk, ArgumentsAsJsonTest,
    testing::Values(ValueCase { "speak", "{ text: 'hi', rate: 1.5, lang: null }" },
        ValueCase { "nested_arrays", "[1, [2, [3, {a: [true, false]}]], 'x']" },
        ValueCase { "integral_float_is_integer", "{ total: 12.0, neg: -0, big: 9007199254740992 }" },
        ValueCase { "not_finite_is_null", "{ a: NaN, b: Infinity, c: -Infinity }" },
        ValueCase { "undefined_and_functions_skipped", "{ a: undefined, f: function () {}, b: 1 }" },
        ValueCase { "array_holes_are_null", "[undefined, function () {}, , 2]" },
        ValueCase { "strings_with_nul_and_astral", R"({ s: 'a\u0000b\uD83D\uDE00é', 'k\u0000': 1 })" },
        ValueCase { "large_string", "{ data: 'QUJD'.repeat(100000) }" },
        ValueCase { "date_through_to_json", "{ when: new Date(0) }" },
        ValueCase { "to_json", "{ v: { toJSON: function () { return [1]; } } }" },
        ValueCase { "typed_array_as_object", "{ b: new Uint8Array([7, 8]) }" }),
    [](auto const& test) { return test.param.name; });

TEST(ArgumentsAsJsonTest, UndefinedIsAnEmptyObject)
{
    Engine engine;
    EXPECT_EQ(engine.read("", "undefined"), json::object());
}

// UTF-8 has no lone surrogates; each becomes U+FFFD, a pair one scalar value.
TEST(ArgumentsAsJsonTest, LoneSurrogatesBecomeReplacementCharacters)
{
    Engine engine;
    auto read = engine.read("", R"({ s: 'abcdefgh\uD800x\uDC00\uD83D\uDE00' })");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ((*read)["s"], "abcdefgh\uFFFDx\uFFFD\U0001F600");
}

// The ASCII runs are copied in blocks: a unit past ASCII at every place of
// the first blocks, and at the end, comes out as it should.
TEST(ArgumentsAsJsonTest, NonAsciiAtEveryPlaceOfTheBlocks)
{
    Engine engine;
    for (int length : { 15, 16, 17, 33, 40 }) {
        for (int at = 0; at < length; ++at) {
            std::string expression = "{ s: 'a'.repeat(" + std::to_string(at) + ") + '\\u00E9' + 'b'.repeat("
                + std::to_string(length - at - 1) + ") }";
            auto read = engine.read("", expression);
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ((*read)["s"], std::string(at, 'a') + "\u00E9" + std::string(length - at - 1, 'b'))
                << length << " " << at;
        }
    }
}

// What the page puts on the prototypes after the API has its Object.entries
// changes nothing that is read.
TEST(ArgumentsAsJsonTest, InheritedPropertiesAndLaterOverridesAreNotRead)
{
    Engine engine;
    auto read = engine.read(R"(
        var keys = Object.keys;
        Object.defineProperty(Object.prototype, 'trap', { get: function () { globalThis.hit = true; return 1; },
            enumerable: true });
        Object.prototype.extra = 2;
        Object.entries = function () { globalThis.hit = true; return [['x', 1]]; };
        JSON.stringify = function () { globalThis.hit = true; };
    )", "{ a: 1, b: { c: 'd' } }");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, json::parse(R"({"a":1,"b":{"c":"d"}})"));
    EXPECT_FALSE(engine.truthy("globalThis.hit === true"));
}

struct LimitCase {
    std::string name;
    std::string expression; // %N% is replaced by the limit, then by the limit + 1
    Limit limit;
};
void PrintTo(LimitCase const& c, std::ostream* out) { *out << c.name; }

class MessageLimitTest : public testing::TestWithParam<LimitCase> { };

std::string with_n(std::string text, std::uint64_t n)
{
    for (auto at = text.find("%N%"); at != std::string::npos; at = text.find("%N%"))
        text.replace(at, 3, std::to_string(n));
    return text;
}

std::uint64_t bound(Limit which)
{
    switch (which) {
    case Limit::Depth: return message_limits.depth;
    case Limit::ArrayLength: return message_limits.array_length;
    case Limit::Values: return message_limits.values;
    case Limit::Bytes: return message_limits.bytes;
    }
    return 0;
}

// The real limits: one case at the limit, one just past it.
TEST_P(MessageLimitTest, AtTheLimitReadPastItRefusedByName)
{
    auto const& c = GetParam();
    Engine engine;
    auto n = bound(c.limit);
    // Holes are values too; the value bound would stop a long array first.
    MessageLimits limits;
    if (c.limit == Limit::ArrayLength)
        limits.values = 2 * limits.array_length;
    auto at = engine.read("", with_n(c.expression, n), limits);
    EXPECT_TRUE(at.has_value()) << at.error();
    auto past = engine.read("", with_n(c.expression, n + 1), limits);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error(), limit_refusal(c.limit));
}

INSTANTIATE_TEST_SUITE_P(Gtk, MessageLimitTest,
    testing::Values(
        // The arguments object is the first level.
        LimitCase { "depth", "(function () { var v = 0; for (var i = 1; i < %N%; ++i) v = [v]; return { v: v }; })()",
            Limit::Depth },
        // Holes count: a sparse array of that length.
        LimitCase { "array_length", "(function () { var a = []; a.length = %N%; return { a: a }; })()",
            Limit::ArrayLength },
        // The object and its array of one value each: 2 + (N - 2) ones.
        LimitCase { "values", "{ v: Array.from({ length: %N% - 2 }, function () { return 1; }) }", Limit::Values },
        // Key "d" is one byte.
        LimitCase { "bytes", "{ d: 'A'.repeat(%N% - 1) }", Limit::Bytes }),
    [](auto const& test) { return test.param.name; });

// Neither a length of 2^32 - 1 nor 100,000 levels is walked.
TEST(MessageLimitTest, HugeShapesAreRefusedAtOnce)
{
    Engine engine;
    EXPECT_EQ(engine.read("", "(function () { var a = []; a.length = 4294967295; return { a: a }; })()").error(),
        limit_refusal(Limit::ArrayLength));
    EXPECT_EQ(engine.read("", "(function () { var v = 0; for (var i = 0; i < 100000; ++i) v = [v]; return [v]; })()")
                  .error(),
        limit_refusal(Limit::Depth));
    EXPECT_EQ(engine.read("", "(function () { var o = {}; o.self = o; return o; })()").error(),
        limit_refusal(Limit::Depth));
}

TEST(MessageLimitTest, BytesPayloadHasTheByteLimit)
{
    Engine engine;
    JSValueRef small = engine.evaluate("new Uint8Array([1, 2, 255]).subarray(1)");
    ASSERT_TRUE(is_bytes(engine.context(), small));
    auto bytes = bytes_to_variant(engine.context(), small);
    ASSERT_TRUE(bytes.has_value());
    gsize size = 0;
    auto const* data = static_cast<unsigned char const*>(g_variant_get_fixed_array(bytes->get(), &size, 1));
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[1], 255);

    MessageLimits tight;
    tight.bytes = 2;
    JSValueRef large = engine.evaluate("new ArrayBuffer(3)");
    ASSERT_TRUE(is_bytes(engine.context(), large));
    ASSERT_FALSE(bytes_to_variant(engine.context(), large, tight).has_value());
    EXPECT_EQ(bytes_to_variant(engine.context(), large, tight).error(), Limit::Bytes);
    EXPECT_FALSE(is_bytes(engine.context(), engine.evaluate("({ length: 3 })")));
}

// The UI process reads what arrives as carefully as what it made: a shape
// the page side never sends, or one nested past the limit, is refused.
TEST(VariantToJsonTest, RefusesShapesTheEncoderNeverMakes)
{
    VariantPtr text(g_variant_ref_sink(g_variant_new_string("x")));
    EXPECT_EQ(variant_to_json(text.get()).error(), "message refused: malformed arguments");

    GVariant* nested = g_variant_new_tuple(nullptr, 0);
    for (std::uint32_t i = 0; i <= message_limits.depth; ++i) {
        GVariant* child = g_variant_new_variant(nested);
        nested = g_variant_new_array(G_VARIANT_TYPE_VARIANT, &child, 1);
    }
    VariantPtr deep(g_variant_ref_sink(nested));
    EXPECT_EQ(variant_to_json(deep.get()).error(), limit_refusal(Limit::Depth));
}

} // namespace
} // namespace tavik::webview::gtk
