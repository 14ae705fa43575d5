#pragma once

#include <optional>
#include <string>

#include "platform/webview/app.h"

namespace tavik::shell {

// tavik_window_ctl: size, close, front, framed, frameless, maximize,
// fullscreen, on the calling window. Any thread.
[[nodiscard]] webview::Answer window_ctl(webview::Window& window, std::string const& op,
    std::optional<double> width, std::optional<double> height);

struct OpenWindowArgs {
    std::string url;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<std::string> label;
    std::optional<std::string> title;
};

// The label a further window gets: ASCII letters, digits, '_' and '-', at
// most 48 of them, else "tavik-game".
[[nodiscard]] std::string window_label(std::optional<std::string> const& label);

// tavik_open_window: a further window on a page of the panel's host, or the
// window that already has the label brought forward. Any thread.
[[nodiscard]] webview::Answer open_window(webview::App& app, OpenWindowArgs const& args);

} // namespace tavik::shell
