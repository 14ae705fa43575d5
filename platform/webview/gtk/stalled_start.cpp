#include "platform/webview/gtk/stalled_start.h"

#include <cstdio>

#include <webkit2/webkit2.h>

namespace tavik::webview::gtk {

void StalledStartGuard::failed(std::string_view uri, bool cancelled)
{
    // Only a load cancelled before it started is one the engine may restart
    // behind the policy's back; any later navigation asks the policy first.
    if (cancelled && !m_started) {
        m_dropped = std::string(uri);
        m_decided = false;
    }
}

bool StalledStartGuard::started(std::string_view uri)
{
    bool restart = m_dropped && !m_decided && *m_dropped == uri && m_may_recover;
    m_dropped.reset();
    m_decided = false;
    m_started = true;
    if (restart)
        m_may_recover = false;
    return restart;
}

void StalledStartGuard::committed() { m_may_recover = true; }

namespace {

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType type, gpointer guard)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        static_cast<StalledStartGuard*>(guard)->navigation_decided();
    return FALSE;
}

gboolean on_failed(WebKitWebView*, WebKitLoadEvent, char const* uri, GError* error, gpointer guard)
{
    static_cast<StalledStartGuard*>(guard)->failed(uri ? uri : "",
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED));
    return FALSE;
}

struct Restart {
    WebKitWebView* view;
    std::string uri;
};

gboolean restart(gpointer data)
{
    auto* r = static_cast<Restart*>(data);
    webkit_web_view_terminate_web_process(r->view);
    webkit_web_view_load_uri(r->view, r->uri.c_str());
    return G_SOURCE_REMOVE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* guard = static_cast<StalledStartGuard*>(data);
    if (event == WEBKIT_LOAD_COMMITTED)
        guard->committed();
    else if (event == WEBKIT_LOAD_FINISHED)
        guard->finished();
    char const* uri = webkit_web_view_get_uri(view);
    if (event != WEBKIT_LOAD_STARTED || !guard->started(uri ? uri : ""))
        return;
    std::fputs("web view: the engine restarted a load it had dropped, which stalls; "
               "its web process is restarted\n", stderr);
    // Not from inside the engine's signal.
    g_idle_add_full(G_PRIORITY_DEFAULT, &restart, new Restart { WEBKIT_WEB_VIEW(g_object_ref(view)), uri },
        [](gpointer r) {
            g_object_unref(static_cast<Restart*>(r)->view);
            delete static_cast<Restart*>(r);
        });
}

} // namespace

void watch_stalled_start(WebKitWebView* view)
{
    auto* guard = new StalledStartGuard();
    g_object_set_data_full(G_OBJECT(view), "tavik-stalled-start", guard,
        [](gpointer data) { delete static_cast<StalledStartGuard*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_policy), guard);
    g_signal_connect(view, "load-failed", G_CALLBACK(&on_failed), guard);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load), guard);
}

} // namespace tavik::webview::gtk
