#pragma once

#include <optional>
#include <string>

#include "platform/webview/app.h"

namespace tavik::shell {

// What the set-up hook reads of the application configuration.
struct SetupConfig {
    std::optional<std::string> publisher;
    std::string identifier;
    std::string product_name;
};

// The set-up hook: registers the application state, builds the main window
// on the start address with its init script. Main thread.
[[nodiscard]] webview::Result setup_app(webview::App& app, SetupConfig const& config, std::string const& title,
    std::string const& start_url);

} // namespace tavik::shell
