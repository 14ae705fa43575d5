#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/webview/window.h"

namespace tavik::shell {

// "&" → "&amp;" first, then "<", ">" and '"' to their entities, so no
// produced entity is escaped again. Nothing else changes. Any thread.
[[nodiscard]] std::string html_escape(std::string_view text);

// The body of a double-quoted script string literal whose value is `text`
// (UTF-8): '"', '\' and control characters become backslash escapes, "<"
// becomes \u003c so the text cannot end the script element, and U+2028 and
// U+2029 are escaped. Any thread.
[[nodiscard]] std::string script_string_body(std::string_view text);

// "کدِ خطا · error " + status.
[[nodiscard]] std::string offline_status_line(int status);

// The page shown in place of a failed top-level load: the title, the web
// error status and a button (and a 10-second timer) that go to `retry_url`.
[[nodiscard]] std::string offline_page_html(std::string_view title, int status, std::string const& retry_url);

// Shows the offline page in `window` in place of every failed top-level load
// (a cancelled or replaced load shows nothing); its retry goes to
// `retry_url`, whatever address failed. Failures are ignored. Any thread.
void with_webview_offline(std::shared_ptr<webview::Window> const& window, std::string page_title,
    std::string retry_url);

} // namespace tavik::shell
