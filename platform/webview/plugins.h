#pragma once

#include "platform/webview/app.h"

namespace tavik::webview {

// Serves the layer's own `plugin:` commands. Returns false for a command the
// layer does not serve; the caller then answers "not found". Main thread.
bool serve_plugin(App& app, AppInfo const& info, InvokeCall& call);

} // namespace tavik::webview
