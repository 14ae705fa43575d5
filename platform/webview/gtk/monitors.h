#pragma once

#include <gtk/gtk.h>

#include "platform/webview/window.h"

namespace tavik::webview::gtk {

// A GDK monitor in logical pixels. Main thread.
[[nodiscard]] Monitor describe(GdkMonitor* monitor);

} // namespace tavik::webview::gtk
