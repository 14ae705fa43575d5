#pragma once

#include "platform/webview/app.h"

namespace tavik::shell {

// The entry of the program's own page commands. Matches the name exactly,
// reads the arguments in table order and runs the command: sync commands are
// answered before this returns, task commands on the task pool. Returns false
// for a name it does not serve, leaving the call unanswered. Main thread.
bool invoke_handler(webview::App& app, webview::InvokeCall& call);

// The handler registered with the application; hands the call on unchanged.
bool invoke_handler_shim(webview::App& app, webview::InvokeCall& call);

} // namespace tavik::shell
