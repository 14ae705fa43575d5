// The shell's web-process extension. It puts the page API into the main frame
// of every page, and only there: a sub-frame, whatever its origin, has no way
// to native code. Each call goes to the UI process as a user message that
// carries the address of the document that made it, as the engine knows it,
// and the arguments read within the message limits.
//
// The JavaScriptCore C API is used here rather than its GObject wrapper: it
// hands strings over as the engine holds them, where the wrapper's UTF-8
// conversion runs at a fraction of memory speed.
#include <malloc.h>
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
JSClassRef s_send_class = nullptr;

// One main-frame document: its page and its address when it was created.
struct Document {
    guint64 page_id;
    std::string address;
};

struct StringRelease {
    void operator()(OpaqueJSString* s) const { JSStringRelease(s); }
};
using StringPtr = std::unique_ptr<OpaqueJSString, StringRelease>;

// The page's resolve and reject of one call, kept from the collector until
// its answer arrives.
class Pending {
public:
    Pending(JSContextRef context, JSObjectRef resolve, JSObjectRef reject)
        : m_context(JSContextGetGlobalContext(context))
        , m_resolve(resolve)
        , m_reject(reject)
    {
        JSGlobalContextRetain(m_context);
        JSValueProtect(m_context, m_resolve);
        JSValueProtect(m_context, m_reject);
    }
    ~Pending()
    {
        JSValueUnprotect(m_context, m_resolve);
        JSValueUnprotect(m_context, m_reject);
        JSGlobalContextRelease(m_context);
    }
    Pending(Pending const&) = delete;
    Pending& operator=(Pending const&) = delete;

    void resolve_json(char const* json)
    {
        StringPtr text(JSStringCreateWithUTF8CString(json));
        JSValueRef value = JSValueMakeFromJSONString(m_context, text.get());
        settle(m_resolve, value ? value : JSValueMakeNull(m_context));
    }
    void reject(char const* error) { reject_with(m_context, m_reject, error); }

    static void reject_with(JSContextRef context, JSObjectRef reject, char const* error)
    {
        StringPtr text(JSStringCreateWithUTF8CString(error));
        JSValueRef value = JSValueMakeString(context, text.get());
        JSObjectCallAsFunction(context, reject, nullptr, 1, &value, nullptr);
    }

private:
    void settle(JSObjectRef function, JSValueRef value)
    {
        JSObjectCallAsFunction(m_context, function, nullptr, 1, &value, nullptr);
    }

    JSGlobalContextRef m_context;
    JSObjectRef m_resolve;
    JSObjectRef m_reject;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        pending->reject(error ? error->message : "channel closed");
        g_clear_error(&error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(reply_type))) {
        pending->reject("malformed reply");
        g_object_unref(reply);
        return;
    }
    gboolean ok = FALSE;
    char const* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    if (ok)
        pending->resolve_json(text);
    else
        pending->reject(text);
    g_object_unref(reply);
}

JSObjectRef as_function(JSContextRef context, JSValueRef value)
{
    if (!value || !JSValueIsObject(context, value))
        return nullptr;
    JSObjectRef object = JSValueToObject(context, value, nullptr);
    return object && JSObjectIsFunction(context, object) ? object : nullptr;
}

// send(cmd, args, resolve, reject, ownEntries), made for one document.
JSValueRef send(JSContextRef context, JSObjectRef function, JSObjectRef, std::size_t count, JSValueRef const arguments[],
    JSValueRef*)
{
    JSValueRef undefined = JSValueMakeUndefined(context);
    auto const* document = static_cast<Document const*>(JSObjectGetPrivate(function));
    if (!document || count < 5)
        return undefined;
    JSObjectRef resolve = as_function(context, arguments[2]);
    JSObjectRef reject = as_function(context, arguments[3]);
    JSObjectRef own_entries = as_function(context, arguments[4]);
    if (!resolve || !reject)
        return undefined;
    if (!JSValueIsString(context, arguments[0])) {
        Pending::reject_with(context, reject, "invalid command name");
        return undefined;
    }

    bool raw = is_bytes(context, arguments[1]);
    auto body = raw ? bytes_to_variant(context, arguments[1]) : arguments_to_variant(context, arguments[1], own_entries);
    if (!body) {
        Pending::reject_with(context, reject, limit_refusal(body.error()).c_str());
        return undefined;
    }
    WebKitWebPage* page = webkit_web_extension_get_page(s_extension, document->page_id);
    if (!page) {
        Pending::reject_with(context, reject, "window is closed");
        return undefined;
    }

    StringPtr cmd(JSValueToStringCopy(context, arguments[0], nullptr));
    std::string name(JSStringGetMaximumUTF8CStringSize(cmd.get()), '\0');
    name.resize(JSStringGetUTF8CString(cmd.get(), name.data(), name.size()) - 1);
    GVariant* parameters = g_variant_new("(ssb@v)", name.c_str(), document->address.c_str(), raw,
        g_variant_new_variant(body->get()));
    WebKitUserMessage* message = webkit_user_message_new(invoke_message, parameters);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, new Pending(context, resolve, reject));
    return undefined;
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    // The global context of the page's own world; the C API has no other way to it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(frame);
#pragma GCC diagnostic pop
    char const* address = webkit_frame_get_uri(frame);
    JSObjectRef native = JSObjectMake(context, s_send_class, new Document { webkit_web_page_get_id(page), address ? address : "" });
    StringPtr script(JSStringCreateWithUTF8CString(s_api_script->c_str()));
    JSValueRef factory = JSEvaluateScript(context, script.get(), nullptr, nullptr, 1, nullptr);
    if (JSObjectRef install = as_function(context, factory)) {
        JSValueRef argument = native;
        JSObjectCallAsFunction(context, install, nullptr, 1, &argument, nullptr);
    }
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
    GVariant const* user_data)
{
    auto* data = const_cast<GVariant*>(user_data);
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
        return;
    s_extension = extension;
    // As in the UI process: installer parts are converted into blocks of
    // megabytes, which the heap keeps instead of faulting them in afresh.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    s_api_script = new std::string(g_variant_get_string(data, nullptr));
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "send";
    definition.callAsFunction = send;
    definition.finalize = [](JSObjectRef object) { delete static_cast<Document*>(JSObjectGetPrivate(object)); };
    s_send_class = JSClassCreate(&definition);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
        G_CALLBACK(on_window_object_cleared), nullptr);
}
