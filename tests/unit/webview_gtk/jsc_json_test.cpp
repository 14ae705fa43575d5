// Page messages read straight from the JavaScript engine: the same value as
// through JSON text, or a fallback where the two would differ.
#include "platform/webview/gtk/jsc_json.h"

#include <gtest/gtest.h>

namespace tavik::webview::gtk {
namespace {

using nlohmann::json;

struct JscCase {
    std::string name;
    // JavaScript source, evaluated afresh in a new context for each case.
    std::string expression;
    bool direct; // false: left to the JSON-text road
};
void PrintTo(JscCase const& c, std::ostream* out) { *out << c.name; }

class JsonFromJscTest : public testing::TestWithParam<JscCase> { };

// JavaScriptCore's own JSON text serves as the reference, so no expected value is written by hand
// and a case only says whether the direct reading must succeed.
TEST_P(JsonFromJscTest, AgreesWithJsonTextOrDeclines)
{
    auto const& c = GetParam();
    JSCContext* context = jsc_context_new();
    // Without the parentheses a leading brace would start a block statement, not an object
    // literal. The -1 tells the engine that the source is NUL-terminated.
    JSCValue* value = jsc_context_evaluate(context, ("(" + c.expression + ")").c_str(), -1);
    auto direct = json_from_jsc(value);
    // For a declined case this is the whole check; the comparison below needs a value.
    ASSERT_EQ(direct.has_value(), c.direct);
    if (direct) {
        char* text = jsc_value_to_json(value, 0);
        // A null text stands for a value with no JSON form and is compared as JSON null.
        json expected = json::parse(text ? text : "null");
        g_free(text);
        EXPECT_EQ(*direct, expected) << direct->dump();
        // Integral numbers are integers, as nlohmann reads them from text.
        EXPECT_EQ(direct->dump(), expected.dump());
    }
    g_object_unref(value);
    g_object_unref(context);
}

// The accepted cases follow JSON.stringify: undefined and functions vanish from objects but become
// null in arrays, so the array with a hole reads [null,null,null,2]. The declined ones are where a
// plain walk over properties would go wrong: Date and the toJSON object supply their own
// replacement value, and a cycle has no end.
INSTANTIATE_TEST_SUITE_P(Gtk, JsonFromJscTest,
    testing::Values(
        JscCase { "message", R"({ key: 'k', cmd: 'tts_speak', args: { text: 'hi', rate: 1.5, lang: null } })", true },
        JscCase { "nested_arrays", "[1, [2, [3, {a: [true, false]}]], 'x']", true },
        JscCase { "integral_float_is_integer", "{ total: 12.0, neg: -0, big: 9007199254740992 }", true },
        JscCase { "not_finite_is_null", "{ a: NaN, b: Infinity, c: -Infinity }", true },
        JscCase { "undefined_and_functions_skipped", "{ a: undefined, f: function () {}, b: 1 }", true },
        JscCase { "array_holes_are_null", "[undefined, function () {}, , 2]", true },
        JscCase { "strings_with_nul_and_astral", R"({ s: 'a\u0000b\uD83D\uDE00é' })", true },
        JscCase { "large_string", "{ data: 'QUJD'.repeat(100000) }", true },
        JscCase { "date_declined", "{ when: new Date(0) }", false },
        JscCase { "to_json_declined", "{ v: { toJSON: function () { return 1; } } }", false },
        JscCase { "typed_array_declined", "{ b: new Uint8Array(2) }", false },
        JscCase { "cycle_declined", "(function () { var o = {}; o.self = o; return o; })()", false }),
    [](auto const& test) { return test.param.name; });

} // namespace
} // namespace tavik::webview::gtk
