#pragma once

#include <memory>

#include <webkit2/webkit2.h>

#include "platform/webview/app.h"
#include "platform/webview/gtk/gtk_window.h"

namespace tavik::webview::gtk {

// Scheme of the application's own pages.
inline constexpr char const* local_scheme = "tavik";

// The page-command channel: the trust boundary between page script and the
// application. Only main-frame documents have the page API (the web-process
// extension puts it nowhere else), and every call arrives with the address of
// the document that sent it, as the engine knows it. Each call is judged by
// that address (parsed once per document) with the access check before
// anything else of it is read, then its arguments are turned into JSON and it
// goes to the layer's plugins or the program's handler. Every call is answered
// exactly once, also when a command throws. Main thread.
class PageChannel {
public:
    PageChannel(App& app, AppSpec const& spec);

    // Takes the calls of `view`, which belongs to `window`.
    void attach(WebKitWebView* view, std::weak_ptr<GtkShellWindow> window);

    // Where the web processes find the extension, and what they get from us.
    static void prepare(WebKitWebContext* context);

private:
    struct Sender;
    static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data);
    void dispatch(InvokeCall& call);

    App& m_app;
    AppSpec const& m_spec;
};

} // namespace tavik::webview::gtk
