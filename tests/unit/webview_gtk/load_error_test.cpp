// Web error statuses of failed loads: cancelled loads are told apart from
// real failures, and the common network failures have statuses of their own.
#include "platform/webview/gtk/load_error.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

namespace tavik::webview::gtk {
namespace {

// A code has meaning only together with its domain, since each GLib error domain numbers its codes
// independently.
struct ErrorCase {
    char const* name;
    // The domain macros expand to function calls that return quarks at run time, so the table is
    // built inside the test and not as a compile-time constant.
    GQuark domain;
    int code;
    int status;
};

TEST(LoadErrorTest, StatusOfEachKindOfFailure)
{
    for (auto const& c : {
             // Status 14 covers more than cancelling: a load that turned into a download, one
             // taken over by a media plugin and an unknown scheme share it. The domain alone does
             // not decide the status: within G_TLS_ERROR a failed handshake gives 12 but a bad
             // certificate 5. The restricted port shows that a failure without a status of its own
             // gives 0.
             ErrorCase { "webkit_cancelled", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 14 },
             ErrorCase { "gio_cancelled", G_IO_ERROR, G_IO_ERROR_CANCELLED, 14 },
             ErrorCase { "became_download", WEBKIT_POLICY_ERROR,
                 WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 14 },
             ErrorCase { "media_load_takes_over", WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, 14 },
             ErrorCase { "refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 12 },
             ErrorCase { "transport", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, 12 },
             ErrorCase { "proxy_failed", G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, 12 },
             ErrorCase { "tls_handshake", G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, 12 },
             ErrorCase { "no_such_host", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 13 },
             ErrorCase { "resolver_unavailable", G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 13 },
             ErrorCase { "timed_out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 7 },
             ErrorCase { "host_unreachable", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, 6 },
             ErrorCase { "network_unreachable", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 11 },
             ErrorCase { "closed_by_server", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 10 },
             ErrorCase { "bad_certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 5 },
             ErrorCase { "bad_response", SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, 8 },
             ErrorCase { "redirect_loop", SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, 15 },
             ErrorCase { "unknown_scheme_keeps_the_page", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, 14 },
             ErrorCase { "restricted_port", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, 0 },
         }) {
        // Names the failing row, which the loop would otherwise hide; the trace ends with each
        // pass.
        SCOPED_TRACE(c.name);
        // The message is the same dummy text for every row, so only domain and code can lead to
        // the expected status.
        GError* error = g_error_new_literal(c.domain, c.code, "x");
        EXPECT_EQ(web_error_status(error), c.status);
        g_error_free(error);
    }
    // No error at all gives 0 too, so callers cannot tell it from an unclassified failure by the
    // status.
    EXPECT_EQ(web_error_status(nullptr), 0);
}

// GLib interns quark strings: within one process the same text gives the same number. Looking up
// "g-io-error-quark" therefore yields the value of G_IO_ERROR, and the result must match the
// "refused" row above.
TEST(LoadErrorTest, WebKitPassesGioErrorsByDomainName)
{
    // The web process hands errors over by domain name; the quark is the same.
    GError* error = g_error_new_literal(g_quark_from_string("g-io-error-quark"), G_IO_ERROR_CONNECTION_REFUSED, "x");
    EXPECT_EQ(web_error_status(error), 12);
    g_error_free(error);
}

TEST(LoadErrorTest, CertificateFlagsPickTheMostTellingStatus)
{
    struct Case {
        char const* name;
        // A bit set: one certificate can have several faults at once, so the function has to rank
        // them.
        GTlsCertificateFlags flags;
        int status;
    };
    for (auto const& c : {
             // The combined row fixes the ranking: a wrong name with an unknown authority gives 1,
             // not 5. With no flag set the answer is still 5, the same status as
             // G_TLS_ERROR_BAD_CERTIFICATE above. Joining flags with | yields an integer in C++,
             // hence the cast back to the enum.
             Case { "wrong_name", G_TLS_CERTIFICATE_BAD_IDENTITY, 1 },
             Case { "expired", G_TLS_CERTIFICATE_EXPIRED, 2 },
             Case { "revoked", G_TLS_CERTIFICATE_REVOKED, 4 },
             Case { "unknown_authority", G_TLS_CERTIFICATE_UNKNOWN_CA, 5 },
             Case { "wrong_name_and_unknown_authority",
                 GTlsCertificateFlags(G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_UNKNOWN_CA), 1 },
             Case { "none_named", GTlsCertificateFlags(0), 5 },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tls_error_status(c.flags), c.status);
    }
}

} // namespace
} // namespace tavik::webview::gtk
