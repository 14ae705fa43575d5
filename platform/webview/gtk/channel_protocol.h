#pragma once

// What the web-process extension and the UI process say to each other about
// one page call.

namespace tavik::webview::gtk {

// Page → UI: (command name, address of the sending document, bytes payload?,
// arguments as a page_message tree, or "ay" for a bytes payload).
inline constexpr char const* invoke_message = "tavik.invoke";
inline constexpr char const* invoke_type = "(ssbv)";

// UI → page: (ok, JSON text of the value when ok, else the error text).
inline constexpr char const* reply_message = "tavik.reply";
inline constexpr char const* reply_type = "(bs)";

// Folder of the extension beside the module that holds the UI layer.
inline constexpr char const* extension_folder = "tavik-graph-web";

} // namespace tavik::webview::gtk
