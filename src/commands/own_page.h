#pragma once

#include "platform/webview/channel.h"
#include "platform/webview/window.h"

namespace tavik::shell {

// The main window, and `page` (the document that sent the call, as the
// channel read it) an https page of the panel's host (any port). Any thread.
[[nodiscard]] bool is_own_page(webview::Window& window, webview::PageContext const& page);

// tavik_gate_open, tavik_gate_show: show the calling window.
[[nodiscard]] webview::Answer gate_show(webview::Window& window, webview::PageContext const& page);

// tavik_app_ready.
[[nodiscard]] webview::Answer app_ready(webview::Window& window, webview::PageContext const& page);

// tavik_open_app_window: a second instance of the program on `url`.
[[nodiscard]] webview::Answer open_app_window(std::string const& url);

} // namespace tavik::shell
