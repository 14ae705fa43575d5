// The application on GTK 3 and WebKitGTK: event loop, windows, the
// application's own pages and events. The page-command channel is in
// page_channel.cpp.
#include <atomic>
#include <cstdio>
#include <map>
#include <malloc.h>
#include <mutex>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/url/url.h"
#include "platform/webview/app.h"
#include "platform/webview/gtk/gtk_window.h"
#include "platform/webview/gtk/main_thread.h"
#include "platform/webview/gtk/monitors.h"
#include "platform/webview/gtk/page_channel.h"
#include "platform/webview/gtk/stalled_start.h"
#include "platform/webview/page_api.h"

namespace tavik::webview {

namespace gtk {

std::thread::id& main_thread_id()
{
    static std::thread::id id;
    return id;
}

void post_to_main(std::function<void()> f)
{
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

using nlohmann::json;

std::string dump(json const& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

struct WindowEntry {
    std::shared_ptr<GtkShellWindow> window;
    std::vector<std::function<void(WindowEvent)>> hooks;
};

class GtkShellApp final : public App {
public:
    explicit GtkShellApp(AppSpec spec)
        : m_spec(std::move(spec))
        , m_channel(*this, m_spec)
    {
    }

    std::expected<std::shared_ptr<Window>, std::string> build_window(WindowOptions options) override
    {
        return on_main([&] { return build_on_main(std::move(options)); });
    }

    std::shared_ptr<Window> find_window(std::string_view label) override
    {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(std::string(label));
        return it == m_windows.end() ? nullptr : it->second.window;
    }

    std::vector<std::string> window_labels() override
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> labels;
        for (auto const& [label, entry] : m_windows)
            labels.push_back(label);
        return labels;
    }

    void exit(int code) override
    {
        post_to_main([this, code] {
            m_exit_code = code;
            g_main_loop_quit(m_loop);
        });
    }

    Result emit_json(std::string_view event, std::string payload_json) override
    {
        deliver_native(event, json::parse(payload_json, nullptr, false));
        std::string script = event_delivery_script(event, payload_json);
        post_to_main([this, script] {
            for (auto const& view : live_views())
                evaluate(view, script);
        });
        return {};
    }

    Result emit_to(std::string_view label, std::string_view event, json const& payload) override
    {
        auto window = find_window(label);
        if (!window)
            return std::unexpected("no window with the label `" + std::string(label) + "`");
        std::string script = event_delivery_script(event, dump(payload));
        auto shell = std::static_pointer_cast<GtkShellWindow>(window);
        post_to_main([shell, script] {
            if (shell->web_view())
                evaluate(shell->web_view(), script);
        });
        return {};
    }

    std::uint64_t listen(std::string_view event, Listener listener) override
    {
        std::lock_guard lock(m_mutex);
        auto id = m_next_listener++;
        m_listeners.emplace(id, std::make_pair(std::string(event), std::move(listener)));
        return id;
    }

    void unlisten(std::uint64_t id) override
    {
        std::lock_guard lock(m_mutex);
        m_listeners.erase(id);
    }

    void on_window_event(std::string_view label, std::function<void(WindowEvent)> hook) override
    {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(std::string(label));
        if (it != m_windows.end())
            it->second.hooks.push_back(std::move(hook));
    }

    std::vector<Monitor> monitors() override
    {
        return on_main([] {
            std::vector<Monitor> list;
            GdkDisplay* display = gdk_display_get_default();
            for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
                list.push_back(describe(gdk_display_get_monitor(display, i)));
            return list;
        });
    }

    std::optional<Monitor> primary_monitor() override
    {
        return on_main([]() -> std::optional<Monitor> {
            GdkDisplay* display = gdk_display_get_default();
            GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
            if (!monitor && display)
                monitor = gdk_display_get_monitor(display, 0);
            return monitor ? std::optional(describe(monitor)) : std::nullopt;
        });
    }

    std::optional<Monitor> monitor_at(Position point) override
    {
        return on_main([point]() -> std::optional<Monitor> {
            GdkDisplay* display = gdk_display_get_default();
            GdkMonitor* monitor = display
                ? gdk_display_get_monitor_at_point(display, int(point.x), int(point.y))
                : nullptr;
            return monitor ? std::optional(describe(monitor)) : std::nullopt;
        });
    }

    std::expected<Position, std::string> cursor_position() override
    {
        return on_main([]() -> std::expected<Position, std::string> {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer)
                return std::unexpected(std::string("no pointer device"));
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            return Position { double(x), double(y) };
        });
    }

    StateStore& state() override { return m_state; }
    TaskPool& tasks() override { return m_tasks; }
    TaskPool& blocking() override { return m_blocking; }

    std::expected<int, std::string> run()
    {
        main_thread_id() = std::this_thread::get_id();
        // Installer parts arrive as blocks of megabytes, several copies each
        // (the message, its text, the decoded bytes). Served from the heap and
        // kept there, they are not faulted in afresh for every part, which
        // halves the cost of a part; at most 64 MiB of free heap is kept.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        if (!gtk_init_check(nullptr, nullptr))
            return std::unexpected(std::string("cannot open the display"));
        m_loop = g_main_loop_new(nullptr, FALSE);
        m_spec.info.framework_version = std::to_string(webkit_get_major_version()) + "."
            + std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
        set_default_icon();

        WebKitWebContext* context = webkit_web_context_get_default();
        PageChannel::prepare(context);
        webkit_web_context_register_uri_scheme(context, local_scheme, &GtkShellApp::serve_asset, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
            local_scheme);

        if (m_spec.setup) {
            if (auto done = m_spec.setup(*this); !done)
                return std::unexpected(done.error());
        }
        if (window_count() > 0)
            g_main_loop_run(m_loop);
        return m_exit_code;
    }

private:
    std::size_t window_count()
    {
        std::lock_guard lock(m_mutex);
        return m_windows.size();
    }

    void set_default_icon()
    {
        auto const& rgba = m_spec.default_icon_rgba;
        if (rgba.size() != 16 * 16 * 4)
            return;
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4);
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    std::vector<WebKitWebView*> live_views()
    {
        std::lock_guard lock(m_mutex);
        std::vector<WebKitWebView*> views;
        for (auto const& [label, entry] : m_windows) {
            if (entry.window->web_view())
                views.push_back(entry.window->web_view());
        }
        return views;
    }

    static void evaluate(WebKitWebView* view, std::string const& script)
    {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
            nullptr, nullptr, nullptr, nullptr);
    }

    void deliver_native(std::string_view event, json const& payload)
    {
        std::vector<Listener> matching;
        {
            std::lock_guard lock(m_mutex);
            for (auto const& [id, entry] : m_listeners) {
                if (entry.first == event)
                    matching.push_back(entry.second);
            }
        }
        for (auto const& listener : matching)
            listener(payload);
    }

    std::expected<std::shared_ptr<Window>, std::string> build_on_main(WindowOptions options)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_windows.contains(options.label))
                return std::unexpected("a window with the label `" + options.label + "` already exists");
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        if (!options.init_script.empty()) {
            WebKitUserScript* init = webkit_user_script_new(options.init_script.c_str(),
                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, init);
            webkit_user_script_unref(init);
        }

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
            "web-context", webkit_web_context_get_default(), nullptr));
        g_object_unref(content);
        watch_stalled_start(view);
        auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_window_set_title(window, options.title.c_str());
        if (options.inner_size)
            gtk_window_set_default_size(window, to_pixels(options.inner_size->width),
                to_pixels(options.inner_size->height));
        if (options.min_inner_size) {
            GdkGeometry hints {};
            hints.min_width = to_pixels(options.min_inner_size->width);
            hints.min_height = to_pixels(options.min_inner_size->height);
            gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        if (options.maximized)
            gtk_window_maximize(window);
        gtk_window_set_focus_on_map(window, options.focus);

        auto shell = std::make_shared<GtkShellWindow>(options.label, window, view);
        {
            std::lock_guard lock(m_mutex);
            m_windows.emplace(options.label, WindowEntry { shell, {} });
        }
        auto* handle = new std::weak_ptr<GtkShellWindow>(shell);
        auto drop_handle = [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); };

        m_channel.attach(view, shell);

        g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkShellApp::on_state), handle);
        g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShellApp::on_load_changed), handle);
        g_signal_connect(view, "notify::uri", G_CALLBACK(&GtkShellApp::on_uri_changed), handle);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkShellApp::on_focus_in), handle);
        g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkShellApp::on_focus_out), handle);
        g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShellApp::on_delete), handle);
        g_signal_connect_data(window, "destroy", G_CALLBACK(&GtkShellApp::on_destroy), handle, drop_handle,
            GConnectFlags(0));

        std::string address = options.local ? std::string(local_scheme) + "://localhost/" + options.address
                                            : options.address;
        if (!options.defer_load) {
            webkit_web_view_load_uri(view, address.c_str());
        } else {
            // A script run on the view's empty page makes the engine start
            // the web process now; the lookup starts the network process.
            webkit_web_view_evaluate_javascript(view, "void 0", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (auto parsed = url::parse(address); parsed && !parsed->hostname().empty())
                webkit_web_context_prefetch_dns(webkit_web_context_get_default(), std::string(parsed->hostname()).c_str());
        }
        gtk_widget_show(GTK_WIDGET(view));
        if (options.visible) {
            if (options.focus)
                gtk_window_present(window);
            else
                gtk_widget_show(GTK_WIDGET(window));
            if (options.focus)
                gtk_widget_grab_focus(GTK_WIDGET(view));
        }
        return std::shared_ptr<Window>(shell);
    }

    void fire(std::string const& label, WindowEvent event)
    {
        std::vector<std::function<void(WindowEvent)>> hooks;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_windows.find(label);
            if (it == m_windows.end())
                return;
            hooks = it->second.hooks;
        }
        for (auto const& hook : hooks)
            hook(event);
    }

    static GtkShellApp* self() { return s_self; }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
    {
        if (auto w = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock())
            w->set_window_state(event->new_window_state);
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        if (auto w = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock())
            w->on_load_changed(event);
    }

    static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer data)
    {
        if (auto w = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock())
            w->on_uri_changed();
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data)
    {
        if (auto w = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock())
            self()->fire(w->label(), { WindowEvent::Kind::FocusGained });
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data)
    {
        if (auto w = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock())
            self()->fire(w->label(), { WindowEvent::Kind::FocusLost });
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
    {
        if (auto w = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock())
            self()->fire(w->label(), { WindowEvent::Kind::CloseRequested });
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data)
    {
        auto w = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock();
        if (!w)
            return;
        auto* app = self();
        app->fire(w->label(), { WindowEvent::Kind::Destroyed });
        w->forget_widgets();
        bool last = false;
        {
            std::lock_guard lock(app->m_mutex);
            app->m_windows.erase(w->label());
            last = app->m_windows.empty();
        }
        // Closing the last window ends the loop.
        if (last)
            g_main_loop_quit(app->m_loop);
    }

    static void serve_asset(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* app = static_cast<GtkShellApp*>(data);
        char const* path = webkit_uri_scheme_request_get_path(request);
        std::optional<std::string> bytes;
        if (path && app->m_spec.assets)
            bytes = app->m_spec.assets(path);
        if (!bytes) {
            // A response, not a failed load: a missing page is no reason
            // for the offline page.
            static constexpr char not_found[] = "not found";
            GInputStream* stream = g_memory_input_stream_new_from_data(not_found, sizeof not_found - 1, nullptr);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof not_found - 1);
            webkit_uri_scheme_response_set_status(response, 404, "Not Found");
            webkit_uri_scheme_response_set_content_type(response, "text/plain");
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            return;
        }
        auto* heap = new std::string(std::move(*bytes));
        GBytes* body = g_bytes_new_with_free_func(heap->data(), heap->size(),
            [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        std::string_view key(path);
        char const* mime = key.ends_with(".html") || key.ends_with(".htm") ? "text/html"
            : key.ends_with(".js")                                         ? "text/javascript"
            : key.ends_with(".css")                                        ? "text/css"
                                                                           : "application/octet-stream";
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(body)), mime);
        g_object_unref(stream);
        g_bytes_unref(body);
    }

public:
    static inline GtkShellApp* s_self = nullptr;

private:
    AppSpec m_spec;
    PageChannel m_channel;
    GMainLoop* m_loop { nullptr };
    int m_exit_code { 0 };
    std::mutex m_mutex;
    std::map<std::string, WindowEntry, std::less<>> m_windows;
    std::map<std::uint64_t, std::pair<std::string, Listener>> m_listeners;
    std::uint64_t m_next_listener { 1 };
    StateStore m_state;
    TaskPool m_tasks { 4 };
    TaskPool m_blocking { 8 };
};

} // namespace

} // namespace gtk

std::expected<int, std::string> run(AppSpec spec)
{
    static gtk::GtkShellApp* app = new gtk::GtkShellApp(std::move(spec));
    gtk::GtkShellApp::s_self = app;
    return app->run();
}

} // namespace tavik::webview
