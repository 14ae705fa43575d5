// The shell's web-process extension. It puts the page API into the main frame
// of every page, and only there: a sub-frame, whatever its origin, has no way
// to native code. Each call goes to the UI process as a user message that
// carries the address of the document that made it, as the engine knows it,
// and the arguments read within the message limits.
#include <memory>
#include <string>

#include <webkit2/webkit-web-extension.h>

#include "platform/webview/gtk/channel_protocol.h"
#include "platform/webview/gtk/page_message.h"

namespace {

using namespace tavik::webview;
using namespace tavik::webview::gtk;

WebKitWebExtension* s_extension = nullptr;
std::string* s_api_script = nullptr;

// One main-frame document: its page and its address when it was created.
struct Document {
    guint64 page_id;
    std::string address;
};

struct ValueUnref {
    void operator()(JSCValue* v) const { g_object_unref(v); }
};
using ValuePtr = std::unique_ptr<JSCValue, ValueUnref>;

// The page's resolve and reject of one call, until its answer arrives.
struct Pending {
    ValuePtr resolve;
    ValuePtr reject;
};

void settle(JSCValue* function, JSCValue* value)
{
    ValuePtr ignored(jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE));
}

void reject_with(JSCValue* reject, std::string const& text)
{
    ValuePtr value(jsc_value_new_string(jsc_value_get_context(reject), text.c_str()));
    settle(reject, value.get());
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        reject_with(pending->reject.get(), error ? error->message : "channel closed");
        g_clear_error(&error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(reply_type))) {
        reject_with(pending->reject.get(), "malformed reply");
        g_object_unref(reply);
        return;
    }
    gboolean ok = FALSE;
    char const* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    if (ok) {
        ValuePtr value(jsc_value_new_from_json(jsc_value_get_context(pending->resolve.get()), text));
        settle(pending->resolve.get(), value.get());
    } else {
        reject_with(pending->reject.get(), text);
    }
    g_object_unref(reply);
}

// send(cmd, args, resolve, reject, ownEntries), made for one document.
void send(GPtrArray* arguments, gpointer data)
{
    auto const* document = static_cast<Document const*>(data);
    if (arguments->len < 5)
        return;
    auto* cmd = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
    auto* args = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
    auto* resolve = static_cast<JSCValue*>(g_ptr_array_index(arguments, 2));
    auto* reject = static_cast<JSCValue*>(g_ptr_array_index(arguments, 3));
    auto* own_entries = static_cast<JSCValue*>(g_ptr_array_index(arguments, 4));
    if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject))
        return;
    if (!jsc_value_is_string(cmd))
        return reject_with(reject, "invalid command name");

    bool raw = jsc_value_is_array_buffer(args) || jsc_value_is_typed_array(args);
    auto body = raw ? bytes_to_variant(args) : arguments_to_variant(args, own_entries);
    // A getter of the page that threw is the page's own affair.
    jsc_context_clear_exception(jsc_value_get_context(cmd));
    if (!body)
        return reject_with(reject, limit_refusal(body.error()));

    WebKitWebPage* page = webkit_web_extension_get_page(s_extension, document->page_id);
    if (!page)
        return reject_with(reject, "window is closed");
    std::unique_ptr<char, decltype(&g_free)> name(jsc_value_to_string(cmd), g_free);
    GVariant* parameters = g_variant_new("(ssb@v)", name.get(), document->address.c_str(), raw,
        g_variant_new_variant(body->get()));
    WebKitUserMessage* message = webkit_user_message_new(invoke_message, parameters);
    auto* pending = new Pending { ValuePtr(JSC_VALUE(g_object_ref(resolve))), ValuePtr(JSC_VALUE(g_object_ref(reject))) };
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    JSCContext* context = webkit_frame_get_js_context(frame);
    char const* address = webkit_frame_get_uri(frame);
    auto* document = new Document { webkit_web_page_get_id(page), address ? address : "" };
    ValuePtr native(jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(send), document,
        [](gpointer d) { delete static_cast<Document*>(d); }, G_TYPE_NONE));
    ValuePtr factory(jsc_context_evaluate(context, s_api_script->c_str(), static_cast<gssize>(s_api_script->size())));
    if (factory && jsc_value_is_function(factory.get()))
        ValuePtr ignored(jsc_value_function_call(factory.get(), JSC_TYPE_VALUE, native.get(), G_TYPE_NONE));
    jsc_context_clear_exception(context);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
    GVariant const* user_data)
{
    auto* data = const_cast<GVariant*>(user_data);
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
        return;
    s_extension = extension;
    s_api_script = new std::string(g_variant_get_string(data, nullptr));
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
        G_CALLBACK(on_window_object_cleared), nullptr);
}
