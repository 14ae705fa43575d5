#include "platform/webview/gtk/monitors.h"

namespace tavik::webview::gtk {

Monitor describe(GdkMonitor* monitor)
{
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    char const* model = gdk_monitor_get_model(monitor);
    return Monitor {
        model ? model : "",
        { double(geometry.x), double(geometry.y) },
        { double(geometry.width), double(geometry.height) },
        { double(work.x), double(work.y) },
        { double(work.width), double(work.height) },
        double(gdk_monitor_get_scale_factor(monitor)),
    };
}

} // namespace tavik::webview::gtk
