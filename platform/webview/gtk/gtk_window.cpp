#include "platform/webview/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>

#include "platform/webview/gtk/load_error.h"
#include "platform/webview/gtk/main_thread.h"
#include "platform/webview/gtk/monitors.h"

namespace tavik::webview::gtk {

namespace {

std::string const closed_text = "window is closed";

using LoadFailedHandler = std::shared_ptr<std::function<void(int)>>;

void report_load_failure(LoadFailedHandler const& handler, int status)
{
    // Copied, so a handler may replace itself.
    auto run = *handler;
    if (run)
        run(status);
}

// Returning TRUE keeps the web view's own error page away.
gboolean on_load_failed_signal(WebKitWebView*, WebKitLoadEvent, char const*, GError* error, gpointer data)
{
    report_load_failure(*static_cast<LoadFailedHandler*>(data), web_error_status(error));
    return TRUE;
}

gboolean on_load_failed_tls_signal(WebKitWebView*, char const*, GTlsCertificate*, GTlsCertificateFlags errors,
    gpointer data)
{
    report_load_failure(*static_cast<LoadFailedHandler*>(data), tls_error_status(errors));
    return TRUE;
}

void drop_load_failed_handler(gpointer data, GClosure*) { delete static_cast<LoadFailedHandler*>(data); }

struct Borders {
    int left { 0 }, right { 0 }, top { 0 }, bottom { 0 };
};

// The window manager's frame around the client area, as it announces it.
// Read from the frame window instead, the sizes may be caught half-way
// through a resize.
Borders frame_borders(GdkWindow* window)
{
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    Borders borders;
    if (gdk_property_get(window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
            gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format, &length, &data)) {
        // 32-bit items come as longs, as Xlib hands them out.
        if (format == 32 && static_cast<std::size_t>(length) >= 4 * sizeof(long)) {
            auto const* v = reinterpret_cast<long const*>(data);
            borders = { int(v[0]), int(v[1]), int(v[2]), int(v[3]) };
        }
        g_free(data);
        return borders;
    }
    GdkRectangle frame;
    gdk_window_get_frame_extents(window, &frame);
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_origin(window, &x, &y);
    gdk_window_get_geometry(window, nullptr, nullptr, &width, &height);
    borders.left = x - frame.x;
    borders.top = y - frame.y;
    borders.right = frame.width - width - borders.left;
    borders.bottom = frame.height - height - borders.top;
    return borders;
}

} // namespace

GtkShellWindow::GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view)
    : m_label(std::move(label))
    , m_window(window)
    , m_view(view)
{
}

void GtkShellWindow::forget_widgets()
{
    m_window = nullptr;
    m_view = nullptr;
}

template<typename F>
Result GtkShellWindow::with_widgets(F&& f)
{
    return on_main([&]() -> Result {
        if (!m_window || !m_view)
            return std::unexpected(closed_text);
        f();
        return {};
    });
}

Result GtkShellWindow::show()
{
    return with_widgets([&] { gtk_widget_show(GTK_WIDGET(m_window)); });
}

Result GtkShellWindow::hide()
{
    return with_widgets([&] { gtk_widget_hide(GTK_WIDGET(m_window)); });
}

Result GtkShellWindow::focus()
{
    return with_widgets([&] {
        gtk_window_present(m_window);
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
    });
}

Result GtkShellWindow::close()
{
    return with_widgets([&] { gtk_window_close(m_window); });
}

Result GtkShellWindow::maximize()
{
    return with_widgets([&] { gtk_window_maximize(m_window); });
}

Result GtkShellWindow::unmaximize()
{
    return with_widgets([&] { gtk_window_unmaximize(m_window); });
}

Result GtkShellWindow::set_fullscreen(bool on)
{
    return with_widgets([&] { on ? gtk_window_fullscreen(m_window) : gtk_window_unfullscreen(m_window); });
}

Result GtkShellWindow::set_decorations(bool on)
{
    return with_widgets([&] { gtk_window_set_decorated(m_window, on); });
}

Result GtkShellWindow::set_inner_size(Size size)
{
    // GTK 3 sizes are in logical pixels already.
    return with_widgets([&] { gtk_window_resize(m_window, to_pixels(size.width), to_pixels(size.height)); });
}

Result GtkShellWindow::center(Size inner)
{
    return with_widgets([&] {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                         : gdk_display_get_primary_monitor(display);
        if (!monitor)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) {
            gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
            return;
        }
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        // The window is moved by its frame's top-left corner.
        auto frame = gdk_window ? frame_borders(gdk_window) : Borders {};
        int width = to_pixels(inner.width) + frame.left + frame.right;
        int height = to_pixels(inner.height) + frame.top + frame.bottom;
        // A window larger than the area keeps its title bar on it.
        gtk_window_move(m_window, std::max(area.x, area.x + (area.width - width) / 2),
            std::max(area.y, area.y + (area.height - height) / 2));
    });
}

Result GtkShellWindow::navigate(std::string const& address)
{
    return with_widgets([&] { webkit_web_view_load_uri(m_view, address.c_str()); });
}

Result GtkShellWindow::clear_browsing_data()
{
    struct Clearing {
        bool finished { false };
        bool notify { false };
        Result result {};
        std::promise<Result> done;
    };
    auto finish = [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<Clearing>*>(data);
        auto& c = **holder;
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), res, &error) && error)
            c.result = std::unexpected(std::string(error->message));
        g_clear_error(&error);
        c.finished = true;
        if (c.notify)
            c.done.set_value(c.result);
        delete holder;
    };
    auto start = [this, finish](std::shared_ptr<Clearing> const& c) -> bool {
        if (!m_view)
            return false;
        WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(m_view);
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, finish,
            new std::shared_ptr<Clearing>(c));
        return true;
    };

    auto clearing = std::make_shared<Clearing>();
    if (on_main_thread()) {
        // The main thread cannot block on its own loop: run the loop until
        // the clearing has finished.
        if (!start(clearing))
            return std::unexpected(closed_text);
        while (!clearing->finished)
            g_main_context_iteration(nullptr, TRUE);
        return clearing->result;
    }
    clearing->notify = true;
    auto future = clearing->done.get_future();
    post_to_main([clearing, start] {
        if (!start(clearing))
            clearing->done.set_value(std::unexpected(closed_text));
    });
    return future.get();
}

Result GtkShellWindow::on_load_failed(std::function<void(int status)> handler)
{
    return with_widgets([&] {
        if (m_load_failed) {
            *m_load_failed = std::move(handler);
            return;
        }
        m_load_failed = std::make_shared<std::function<void(int)>>(std::move(handler));
        g_signal_connect_data(m_view, "load-failed", G_CALLBACK(on_load_failed_signal),
            new LoadFailedHandler(m_load_failed), drop_load_failed_handler, GConnectFlags(0));
        // Certificate failures come here first; handling them keeps
        // "load-failed" from following.
        g_signal_connect_data(m_view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_tls_signal),
            new LoadFailedHandler(m_load_failed), drop_load_failed_handler, GConnectFlags(0));
    });
}

Result GtkShellWindow::show_html(std::string const& html)
{
    // No base address: the page is at about:blank, an origin of its own that
    // page commands do not admit.
    return with_widgets([&] { webkit_web_view_load_html(m_view, html.c_str(), nullptr); });
}

void GtkShellWindow::on_load_changed(WebKitLoadEvent event)
{
    if (!m_view)
        return;
    switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
        // webkit_web_view_get_uri already answers the address asked for.
        m_provisional = true;
        break;
    case WEBKIT_LOAD_COMMITTED:
    case WEBKIT_LOAD_FINISHED:
        m_provisional = false;
        on_uri_changed();
        break;
    }
}

void GtkShellWindow::on_uri_changed()
{
    // Outside a load the address changes only within the same document
    // (history.pushState, fragments), which keeps its origin.
    if (!m_view || m_provisional)
        return;
    char const* uri = webkit_web_view_get_uri(m_view);
    m_committed_uri = uri ? uri : "";
}

std::expected<std::string, std::string> GtkShellWindow::current_url()
{
    return on_main([&]() -> std::expected<std::string, std::string> {
        if (!m_view)
            return std::unexpected(closed_text);
        // Empty until the first document is committed; an error only once
        // the web view is gone.
        return m_committed_uri;
    });
}

std::expected<std::string, std::string> GtkShellWindow::title()
{
    return on_main([&]() -> std::expected<std::string, std::string> {
        if (!m_window)
            return std::unexpected(closed_text);
        char const* t = gtk_window_get_title(m_window);
        return std::string(t ? t : "");
    });
}

std::expected<Size, std::string> GtkShellWindow::inner_size()
{
    return on_main([&]() -> std::expected<Size, std::string> {
        if (!m_window)
            return std::unexpected(closed_text);
        int w = 0, h = 0;
        gtk_window_get_size(m_window, &w, &h);
        return Size { double(w), double(h) };
    });
}

template<typename T, typename F>
std::expected<T, std::string> GtkShellWindow::read_realized(F&& f)
{
    return on_main([&]() -> std::expected<T, std::string> {
        if (!m_window)
            return std::unexpected(closed_text);
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (!gdk_window)
            return std::unexpected(std::string("window is not realized"));
        return f(gdk_window);
    });
}

std::expected<Size, std::string> GtkShellWindow::outer_size()
{
    return read_realized<Size>([](GdkWindow* w) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(w, &frame);
        return Size { double(frame.width), double(frame.height) };
    });
}

std::expected<Position, std::string> GtkShellWindow::inner_position()
{
    return read_realized<Position>([](GdkWindow* w) {
        int x = 0, y = 0;
        gdk_window_get_origin(w, &x, &y);
        return Position { double(x), double(y) };
    });
}

std::expected<Position, std::string> GtkShellWindow::outer_position()
{
    return read_realized<Position>([](GdkWindow* w) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(w, &frame);
        return Position { double(frame.x), double(frame.y) };
    });
}

std::expected<double, std::string> GtkShellWindow::scale_factor()
{
    return on_main([&]() -> std::expected<double, std::string> {
        if (!m_window)
            return std::unexpected(closed_text);
        return double(gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    });
}

std::expected<bool, std::string> GtkShellWindow::flag(Flag which)
{
    return on_main([&]() -> std::expected<bool, std::string> {
        if (!m_window)
            return std::unexpected(closed_text);
        switch (which) {
        case Flag::Maximized:
            return gtk_window_is_maximized(m_window) != FALSE;
        case Flag::Minimized:
            return (m_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        case Flag::Fullscreen:
            return (m_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        case Flag::Focused:
            return gtk_window_is_active(m_window) != FALSE;
        case Flag::Visible:
            return gtk_widget_get_visible(GTK_WIDGET(m_window)) != FALSE;
        case Flag::Decorated:
            return gtk_window_get_decorated(m_window) != FALSE;
        case Flag::Resizable:
            return gtk_window_get_resizable(m_window) != FALSE;
        case Flag::Closable:
            return gtk_window_get_deletable(m_window) != FALSE;
        case Flag::Enabled:
            return gtk_widget_get_sensitive(GTK_WIDGET(m_window)) != FALSE;
        case Flag::AlwaysOnTop:
            return (m_state & GDK_WINDOW_STATE_ABOVE) != 0;
        }
        return false;
    });
}

std::expected<Monitor, std::string> GtkShellWindow::current_monitor()
{
    return read_realized<Monitor>([](GdkWindow* w) -> std::expected<Monitor, std::string> {
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(w), w);
        if (!monitor)
            return std::unexpected(std::string("the window is on no monitor"));
        return describe(monitor);
    });
}

} // namespace tavik::webview::gtk
