#include "platform/webview/gtk/load_error.h"

#include <span>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace tavik::webview::gtk {

namespace {

struct Mapping {
    GQuark domain;
    int code;
    int status;
};

// The load errors with a status of their own. Other GIO and TLS errors are
// "cannot connect" (12), anything else "unknown" (0).
std::span<Mapping const> mappings()
{
    // Quarks are made at run time, so the table is built on first use.
    static Mapping const table[] = {
        { WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, web_error::operation_canceled },
        { WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, web_error::cannot_connect },
        // A link to a scheme the web view cannot show (mailto:, tel:, …) is
        // no failure of the service: the page stays as it is.
        { WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, web_error::operation_canceled },
        { WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
            web_error::operation_canceled },
        { WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, web_error::operation_canceled },
        { WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_CONNECTION_CANCELLED, web_error::operation_canceled },
        { G_IO_ERROR, G_IO_ERROR_CANCELLED, web_error::operation_canceled },
        { G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, web_error::cannot_connect },
        { G_IO_ERROR, G_IO_ERROR_TIMED_OUT, web_error::timeout },
        { G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, web_error::server_unreachable },
        { G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, web_error::disconnected },
        { G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, web_error::disconnected },
        { G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, web_error::connection_reset },
        { G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, web_error::host_name_not_resolved },
        { G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, web_error::host_name_not_resolved },
        { G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, web_error::certificate_is_invalid },
        { G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, web_error::client_certificate_contains_errors },
        { SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, web_error::invalid_server_response },
        { SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_ENCODING, web_error::invalid_server_response },
        { SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, web_error::redirect_failed },
        { SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, web_error::redirect_failed },
        { SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, web_error::redirect_failed },
    };
    return table;
}

} // namespace

int web_error_status(GError const* error)
{
    if (!error)
        return web_error::unknown;
    for (auto const& m : mappings()) {
        if (error->domain == m.domain && error->code == m.code)
            return m.status;
    }
    if (error->domain == G_IO_ERROR || error->domain == G_TLS_ERROR)
        return web_error::cannot_connect;
    return web_error::unknown;
}

int tls_error_status(GTlsCertificateFlags errors)
{
    // The most telling flag first.
    if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY)
        return web_error::certificate_common_name_is_incorrect;
    if (errors & G_TLS_CERTIFICATE_EXPIRED)
        return web_error::certificate_expired;
    if (errors & G_TLS_CERTIFICATE_REVOKED)
        return web_error::certificate_revoked;
    return web_error::certificate_is_invalid;
}

} // namespace tavik::webview::gtk
