#include "platform/webview/gtk/page_channel.h"

#include <cstdio>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/url/url.h"
#include "platform/webview/gtk/channel_protocol.h"
#include "platform/webview/gtk/main_thread.h"
#include "platform/webview/gtk/page_message.h"
#include "platform/webview/page_api.h"
#include "platform/webview/plugins.h"

namespace tavik::webview::gtk {

namespace {

using nlohmann::json;

std::string dump(json const& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The extension's folder beside the module (or, for an executable in bin/,
// in the lib/ next to it) that holds this code.
std::filesystem::path extension_directory()
{
    Dl_info info {};
    if (!::dladdr(reinterpret_cast<void*>(&extension_directory), &info) || !info.dli_fname)
        return {};
    auto here = std::filesystem::path(info.dli_fname).parent_path();
    if (here.filename() == "bin")
        here = here.parent_path() / "lib";
    return here / extension_folder;
}

PageContext context_of(std::string const& address)
{
    PageContext context;
    if (address.starts_with(std::string(local_scheme) + ":")) {
        context.kind = PageContext::Kind::Local;
        return context;
    }
    if (auto parsed = url::parse(address))
        context.address = std::move(*parsed);
    return context;
}

Resolver reply_to(WebKitUserMessage* message)
{
    g_object_ref(message);
    return Resolver([message](Answer answer) {
        std::string raw_text = answer ? dump(*answer) : std::move(answer.error());
        // An error text may carry bytes of a file name; GVariant takes UTF-8 only.
        if (!g_utf8_validate(raw_text.data(), static_cast<gssize>(raw_text.size()), nullptr)) {
            char* valid = g_utf8_make_valid(raw_text.data(), static_cast<gssize>(raw_text.size()));
            raw_text = valid;
            g_free(valid);
        }
        auto text = std::make_shared<std::string>(std::move(raw_text));
        bool ok = answer.has_value();
        auto send = [message, text, ok] {
            auto* reply = webkit_user_message_new(reply_message, g_variant_new("(bs)", ok, text->c_str()));
            webkit_user_message_send_reply(message, reply);
            g_object_unref(message);
        };
        if (on_main_thread())
            send();
        else
            post_to_main(send);
    });
}

} // namespace

// One web view's end of the channel, with the address of its latest sending
// document and what it was parsed into.
struct PageChannel::Sender {
    PageChannel* channel;
    std::weak_ptr<GtkShellWindow> window;
    std::string address;
    PageContext context;
    bool parsed { false };

    PageContext const& context_for(std::string_view sender)
    {
        if (!parsed || sender != address) {
            address = sender;
            context = context_of(address);
            parsed = true;
        }
        return context;
    }
};

PageChannel::PageChannel(App& app, AppSpec const& spec)
    : m_app(app)
    , m_spec(spec)
{
}

void PageChannel::prepare(WebKitWebContext* context)
{
    auto folder = extension_directory();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        std::fprintf(stderr, "page channel: no web extension in %s; pages cannot call commands\n", folder.c_str());
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context,
        g_variant_new_string(page_api_script().c_str()));
}

void PageChannel::attach(WebKitWebView* view, std::weak_ptr<GtkShellWindow> window)
{
    auto* sender = new Sender { this, std::move(window), {}, {} };
    g_signal_connect_data(view, "user-message-received", G_CALLBACK(&PageChannel::on_message), sender,
        [](gpointer data, GClosure*) { delete static_cast<Sender*>(data); }, GConnectFlags(0));
}

gboolean PageChannel::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    if (std::string_view(webkit_user_message_get_name(message)) != invoke_message)
        return FALSE;
    auto* sender = static_cast<Sender*>(data);
    Resolver resolver = reply_to(message);

    auto window = sender->window.lock();
    if (!window || !window->web_view()) {
        resolver.reject("window is closed");
        return TRUE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(invoke_type))) {
        resolver.reject("message refused: malformed message");
        return TRUE;
    }
    char const* cmd = nullptr;
    char const* address = nullptr;
    gboolean raw = FALSE;
    GVariant* boxed = nullptr;
    g_variant_get(parameters, "(&s&sb@v)", &cmd, &address, &raw, &boxed);
    VariantPtr body_variant(g_variant_get_variant(boxed));
    g_variant_unref(boxed);

    // Judged by the sending document before anything else of the call is read.
    auto const& spec = sender->channel->m_spec;
    PageContext const& context = sender->context_for(address);
    std::string const& label = window->label();
    if (!spec.access || !spec.access(cmd, label, label, context)) {
        resolver.reject(not_allowed_text(cmd));
        return TRUE;
    }

    Body body;
    if (raw) {
        if (!g_variant_is_of_type(body_variant.get(), G_VARIANT_TYPE_BYTESTRING)) {
            resolver.reject("message refused: malformed message");
            return TRUE;
        }
        gsize size = 0;
        auto const* bytes = static_cast<char const*>(g_variant_get_fixed_array(body_variant.get(), &size, 1));
        body = RawBytes { std::string(bytes ? bytes : "", size) };
    } else {
        auto decoded = variant_to_json(body_variant.get());
        if (!decoded) {
            resolver.reject(decoded.error());
            return TRUE;
        }
        body = std::move(*decoded);
    }
    body_variant.reset();

    InvokeCall call { cmd, std::move(body), window, label, std::move(resolver), context };
    sender->channel->dispatch(call);
    return TRUE;
}

void PageChannel::dispatch(InvokeCall& call)
{
    // A command that throws is answered with the exception's text; nothing
    // leaves this callback of the event loop.
    try {
        if (call.cmd.starts_with("plugin:")) {
            if (!serve_plugin(m_app, m_spec.info, call))
                call.resolver.reject(not_found_text(call.cmd));
            return;
        }
        std::string name = call.cmd;
        if (!m_spec.handler || !m_spec.handler(m_app, call)) {
            if (!call.resolver.answered())
                call.resolver.reject(not_found_text(name));
        }
    } catch (std::exception const& e) {
        call.resolver.reject(e.what());
    } catch (...) {
        call.resolver.reject("command failed");
    }
}

} // namespace tavik::webview::gtk
