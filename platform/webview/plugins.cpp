#include "platform/webview/plugins.h"

#include <functional>
#include <map>

namespace tavik::webview {

namespace {

using nlohmann::json;

json const* arg(InvokeCall const& call, char const* key)
{
    auto const* body = std::get_if<json>(&call.body);
    if (!body || !body->is_object())
        return nullptr;
    auto it = body->find(key);
    return it == body->end() ? nullptr : &*it;
}

// The window a window command acts on: the one named by `label`, else the caller.
std::shared_ptr<Window> target_window(App& app, InvokeCall const& call)
{
    if (auto const* label = arg(call, "label"); label && label->is_string())
        return app.find_window(label->get<std::string>());
    return call.window;
}

template<typename T>
void answer_read(InvokeCall& call, std::expected<T, std::string> value, std::function<json(T const&)> to_json)
{
    if (value)
        call.resolver.resolve(to_json(*value));
    else
        call.resolver.reject(value.error());
}

json size_json(Size const& s) { return { { "width", s.width }, { "height", s.height } }; }
json position_json(Position const& p) { return { { "x", p.x }, { "y", p.y } }; }

using Handler = std::function<void(App&, AppInfo const&, InvokeCall&)>;

void window_flag(InvokeCall& call, App& app, Window::Flag flag)
{
    auto window = target_window(app, call);
    if (!window)
        return call.resolver.reject("window not found");
    answer_read<bool>(call, window->flag(flag), [](bool b) { return json(b); });
}

json monitor_json(Monitor const& m)
{
    return { { "name", m.name }, { "position", position_json(m.position) }, { "size", size_json(m.size) },
        { "workArea", { { "position", position_json(m.work_position) }, { "size", size_json(m.work_size) } } },
        { "scaleFactor", m.scale_factor } };
}

json optional_monitor_json(std::optional<Monitor> const& m) { return m ? monitor_json(*m) : json(nullptr); }

// The commands served here. Admitted framework commands that are not in this
// table are answered "not found": menus, tray icons, images, paths,
// resources, the app's bundle type and its listeners, devtools, and the
// window reads GTK 3 cannot answer (activity and scene names, theme,
// minimizable and maximizable flags).
std::map<std::string, Handler, std::less<>> const& handlers()
{
    static std::map<std::string, Handler, std::less<>> const table = [] {
        std::map<std::string, Handler, std::less<>> t;
        // Events.
        t["plugin:event|listen"] = [](App&, AppInfo const&, InvokeCall& call) {
            static std::atomic<std::uint64_t> next { 1 };
            auto const* event = arg(call, "event");
            if (!event || !event->is_string())
                return call.resolver.reject("invalid args `event` for command `listen`: expected a string");
            call.resolver.resolve(next.fetch_add(1));
        };
        t["plugin:event|unlisten"] = [](App&, AppInfo const&, InvokeCall& call) { call.resolver.resolve(nullptr); };
        t["plugin:event|emit"] = [](App& app, AppInfo const&, InvokeCall& call) {
            auto const* event = arg(call, "event");
            if (!event || !event->is_string())
                return call.resolver.reject("invalid args `event` for command `emit`: expected a string");
            auto const* payload = arg(call, "payload");
            auto done = app.emit(event->get<std::string>(), payload ? *payload : json(nullptr));
            done ? call.resolver.resolve(nullptr) : call.resolver.reject(done.error());
        };
        t["plugin:event|emit_to"] = [](App& app, AppInfo const&, InvokeCall& call) {
            auto const* event = arg(call, "event");
            auto const* target = arg(call, "target");
            if (!event || !event->is_string())
                return call.resolver.reject("invalid args `event` for command `emit_to`: expected a string");
            if (!target || !target->is_string())
                return call.resolver.reject("invalid args `target` for command `emit_to`: expected a string");
            auto const* payload = arg(call, "payload");
            auto done = app.emit_to(target->get<std::string>(), event->get<std::string>(),
                payload ? *payload : json(nullptr));
            done ? call.resolver.resolve(nullptr) : call.resolver.reject(done.error());
        };
        // The application.
        t["plugin:app|name"] = [](App&, AppInfo const& info, InvokeCall& call) { call.resolver.resolve(info.name); };
        t["plugin:app|version"] = [](App&, AppInfo const& info, InvokeCall& call) { call.resolver.resolve(info.version); };
        t["plugin:app|identifier"] = [](App&, AppInfo const& info, InvokeCall& call) {
            call.resolver.resolve(info.identifier);
        };
        t["plugin:app|framework_version"] = [](App&, AppInfo const& info, InvokeCall& call) {
            call.resolver.resolve(info.framework_version);
        };
        t["plugin:app|supports_multiple_windows"] = [](App&, AppInfo const&, InvokeCall& call) {
            call.resolver.resolve(true);
        };
        // Window and web-view state reads.
        t["plugin:window|get_all_windows"] = [](App& app, AppInfo const&, InvokeCall& call) {
            call.resolver.resolve(app.window_labels());
        };
        t["plugin:webview|get_all_webviews"] = [](App& app, AppInfo const&, InvokeCall& call) {
            json list = json::array();
            for (auto const& label : app.window_labels())
                list.push_back({ { "label", label }, { "windowLabel", label } });
            call.resolver.resolve(std::move(list));
        };
        t["plugin:window|title"] = [](App& app, AppInfo const&, InvokeCall& call) {
            auto w = target_window(app, call);
            if (!w)
                return call.resolver.reject("window not found");
            answer_read<std::string>(call, w->title(), [](std::string const& s) { return json(s); });
        };
        auto sized = [](auto read) {
            return [read](App& app, AppInfo const&, InvokeCall& call) {
                auto w = target_window(app, call);
                if (!w)
                    return call.resolver.reject("window not found");
                answer_read<Size>(call, read(*w), size_json);
            };
        };
        t["plugin:window|inner_size"] = sized([](Window& w) { return w.inner_size(); });
        t["plugin:window|outer_size"] = sized([](Window& w) { return w.outer_size(); });
        t["plugin:webview|webview_size"] = sized([](Window& w) { return w.inner_size(); });
        auto placed = [](auto read) {
            return [read](App& app, AppInfo const&, InvokeCall& call) {
                auto w = target_window(app, call);
                if (!w)
                    return call.resolver.reject("window not found");
                answer_read<Position>(call, read(*w), position_json);
            };
        };
        t["plugin:window|inner_position"] = placed([](Window& w) { return w.inner_position(); });
        t["plugin:window|outer_position"] = placed([](Window& w) { return w.outer_position(); });
        // The web view fills its window, so it sits at the window's origin.
        t["plugin:webview|webview_position"] = [](App&, AppInfo const&, InvokeCall& call) {
            call.resolver.resolve(position_json({}));
        };
        t["plugin:window|scale_factor"] = [](App& app, AppInfo const&, InvokeCall& call) {
            auto w = target_window(app, call);
            if (!w)
                return call.resolver.reject("window not found");
            answer_read<double>(call, w->scale_factor(), [](double d) { return json(d); });
        };
        auto flag = [](Window::Flag f) {
            return [f](App& app, AppInfo const&, InvokeCall& call) { window_flag(call, app, f); };
        };
        t["plugin:window|is_maximized"] = flag(Window::Flag::Maximized);
        t["plugin:window|is_minimized"] = flag(Window::Flag::Minimized);
        t["plugin:window|is_fullscreen"] = flag(Window::Flag::Fullscreen);
        t["plugin:window|is_focused"] = flag(Window::Flag::Focused);
        t["plugin:window|is_visible"] = flag(Window::Flag::Visible);
        t["plugin:window|is_decorated"] = flag(Window::Flag::Decorated);
        t["plugin:window|is_resizable"] = flag(Window::Flag::Resizable);
        t["plugin:window|is_closable"] = flag(Window::Flag::Closable);
        t["plugin:window|is_enabled"] = flag(Window::Flag::Enabled);
        t["plugin:window|is_always_on_top"] = flag(Window::Flag::AlwaysOnTop);
        t["plugin:window|available_monitors"] = [](App& app, AppInfo const&, InvokeCall& call) {
            json list = json::array();
            for (auto const& m : app.monitors())
                list.push_back(monitor_json(m));
            call.resolver.resolve(std::move(list));
        };
        t["plugin:window|primary_monitor"] = [](App& app, AppInfo const&, InvokeCall& call) {
            call.resolver.resolve(optional_monitor_json(app.primary_monitor()));
        };
        t["plugin:window|monitor_from_point"] = [](App& app, AppInfo const&, InvokeCall& call) {
            auto const* x = arg(call, "x");
            auto const* y = arg(call, "y");
            if (!x || !x->is_number() || !y || !y->is_number())
                return call.resolver.reject("invalid args `x`, `y` for command `monitor_from_point`: expected numbers");
            call.resolver.resolve(optional_monitor_json(app.monitor_at({ x->get<double>(), y->get<double>() })));
        };
        t["plugin:window|current_monitor"] = [](App& app, AppInfo const&, InvokeCall& call) {
            auto w = target_window(app, call);
            if (!w)
                return call.resolver.reject("window not found");
            auto m = w->current_monitor();
            call.resolver.resolve(m ? monitor_json(*m) : json(nullptr));
        };
        t["plugin:window|cursor_position"] = [](App& app, AppInfo const&, InvokeCall& call) {
            answer_read<Position>(call, app.cursor_position(), position_json);
        };
        t["plugin:window|internal_toggle_maximize"] = [](App& app, AppInfo const&, InvokeCall& call) {
            auto w = target_window(app, call);
            if (!w)
                return call.resolver.reject("window not found");
            auto maximized = w->flag(Window::Flag::Maximized);
            if (!maximized)
                return call.resolver.reject(maximized.error());
            auto done = *maximized ? w->unmaximize() : w->maximize();
            done ? call.resolver.resolve(nullptr) : call.resolver.reject(done.error());
        };
        return t;
    }();
    return table;
}

} // namespace

bool serve_plugin(App& app, AppInfo const& info, InvokeCall& call)
{
    auto it = handlers().find(call.cmd);
    if (it == handlers().end())
        return false;
    it->second(app, info, call);
    return true;
}

} // namespace tavik::webview
