#pragma once

#include <string>
#include <string_view>

namespace tavik::web {

// The fixed page script (speech bridge, then scope guard) that ends every init script.
// It ends with the close of its second part, with no line feed after it. Any thread.
[[nodiscard]] std::string_view bridge_script();

// The main window's init script: the panel address and the boot language as page globals,
// then the bridge script. `start_url` is the address the window was started on, never a
// sign-in hand-off address; `boot_lang` is empty when none was found. Any thread.
[[nodiscard]] std::string main_init_script(std::string_view start_url, std::string_view boot_lang);

// A further window's init script: the panel address (in normal form) as a page global,
// then the bridge script. Any thread.
[[nodiscard]] std::string window_init_script(std::string_view panel_url);

} // namespace tavik::web
