#include "tests/e2e/x_iconify.h"

#include <X11/Xlib.h>

namespace tavik::e2e {

bool x_iconify(std::string const& display, unsigned long window)
{
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    Status sent = XIconifyWindow(x, window, DefaultScreen(x));
    XFlush(x);
    XCloseDisplay(x);
    return sent != 0;
}

} // namespace tavik::e2e
