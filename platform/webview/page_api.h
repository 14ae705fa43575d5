#pragma once

#include <string>
#include <string_view>

namespace tavik::webview {

// Name of the script-message handler behind `core.invoke`.
inline constexpr std::string_view channel_name = "tavik";

// The page API script, `window.__TAVIK_SHELL__`, carrying the channel key.
// Injected at document start in the top frame only, before the program's
// init script.
[[nodiscard]] std::string page_api_script(std::string_view key);

// Script that hands an event to the page API's listeners of one page.
[[nodiscard]] std::string event_delivery_script(std::string_view event, std::string const& payload_json);

} // namespace tavik::webview
