#pragma once

#include <string>
#include <string_view>

namespace tavik::webview {

// The page API, `window.__TAVIK_SHELL__`, as a script whose value is a
// function of one argument: the native `send(cmd, args, resolve, reject,
// ownEntries)` that the web-process extension makes for one main-frame document.
// Calling it defines the API, frozen and not configurable, with everything it
// uses taken from the page before any page script runs; `send` itself is
// never reachable from the page.
[[nodiscard]] std::string page_api_script();

// Script that hands an event to the page API's listeners of one page.
[[nodiscard]] std::string event_delivery_script(std::string_view event, std::string const& payload_json);

} // namespace tavik::webview
