#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/webview/app.h"
#include "src/signin_app.h"

namespace tavik::shell {

// What the set-up hook reads of the application configuration.
struct SetupConfig {
    std::optional<std::string> publisher;
    std::string identifier;
    std::string product_name;
};

// The set-up hook: registers the application state, builds the main window
// on the start address with its init script. `handoff` is the start-up
// hand-off main has begun, or null (then the hook runs it itself when
// shared sign-in is on). Main thread.
[[nodiscard]] webview::Result setup_app(webview::App& app, SetupConfig const& config, std::string const& title,
    std::string const& start_url, std::shared_ptr<PendingHandoff> const& handoff);

} // namespace tavik::shell
