#pragma once

#include <gio/gio.h>
#include <glib.h>

namespace tavik::webview::gtk {

// The web error status numbers a failed load is reported with (the same
// numbering as the Windows web view's, so pages and logs read alike).
namespace web_error {
inline constexpr int unknown = 0;
inline constexpr int certificate_common_name_is_incorrect = 1;
inline constexpr int certificate_expired = 2;
inline constexpr int client_certificate_contains_errors = 3;
inline constexpr int certificate_revoked = 4;
inline constexpr int certificate_is_invalid = 5;
inline constexpr int server_unreachable = 6;
inline constexpr int timeout = 7;
inline constexpr int invalid_server_response = 8;
inline constexpr int connection_aborted = 9;
inline constexpr int connection_reset = 10;
inline constexpr int disconnected = 11;
inline constexpr int cannot_connect = 12;
inline constexpr int host_name_not_resolved = 13;
inline constexpr int operation_canceled = 14;
inline constexpr int redirect_failed = 15;
inline constexpr int unexpected_error = 16;
} // namespace web_error

// The status of a failed load from the web view's "load-failed" error.
// A load that was cancelled or replaced (a newer navigation, a download,
// media handed to a new load) is operation_canceled. Any thread.
[[nodiscard]] int web_error_status(GError const* error);

// The status of a load that failed on the server's certificate.
[[nodiscard]] int tls_error_status(GTlsCertificateFlags errors);

} // namespace tavik::webview::gtk
