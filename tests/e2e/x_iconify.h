#pragma once

#include <string>

namespace tavik::e2e {

// Sends the ICCCM minimise request (WM_CHANGE_STATE, IconicState) for
// `window` on `display`. Kept apart: Xlib's macros clash with other headers.
bool x_iconify(std::string const& display, unsigned long window);

} // namespace tavik::e2e
