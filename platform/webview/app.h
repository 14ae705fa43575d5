#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/webview/channel.h"
#include "platform/webview/pool.h"
#include "platform/webview/window.h"

namespace tavik::webview {

// How a window is built.
struct WindowOptions {
    std::string label;
    // An external address ("https://…"), or, with `local`, the path of one
    // of the application's own pages ("index.html").
    std::string address;
    bool local { false };
    // Builds the window and starts its web engine (the web process, and a
    // name lookup of the address's host in the network process) but loads
    // nothing: the first navigate() is the window's first load.
    bool defer_load { false };
    std::string title;
    std::optional<Size> inner_size;
    std::optional<Size> min_inner_size;
    bool maximized { false };
    bool visible { true };
    bool focus { true };
    // Runs in the main frame at document start, after the page API.
    std::string init_script;
};

struct WindowEvent {
    enum class Kind { FocusGained, FocusLost, CloseRequested, Destroyed };
    Kind kind;
};

// Typed application state: at most one value per type.
class StateStore {
public:
    // Registers `value` unless a value of that type is there; returns the one kept.
    template<typename T>
    T& manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_values.try_emplace(std::type_index(typeid(T)), std::move(value));
        return *std::any_cast<std::shared_ptr<T>&>(it->second);
    }

    // The registered value of that type, or null. Any thread.
    template<typename T>
    std::shared_ptr<T> get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return nullptr;
        return std::any_cast<std::shared_ptr<T> const&>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::any> m_values;
};

// The application handle. Every method may be called from any thread.
class App {
public:
    virtual ~App() = default;

    // Builds a window with its web view; a label already in use is refused.
    [[nodiscard]] virtual std::expected<std::shared_ptr<Window>, std::string> build_window(WindowOptions options) = 0;
    [[nodiscard]] virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
    [[nodiscard]] virtual std::vector<std::string> window_labels() = 0;

    // Ends the event loop; the process then exits with `code`.
    virtual void exit(int code) = 0;

    // Sends an event to every page listening for it and to native listeners.
    // `payload_json` is JSON text and reaches the pages as it is written.
    virtual Result emit_json(std::string_view event, std::string payload_json) = 0;
    Result emit(std::string_view event, nlohmann::json const& payload)
    {
        return emit_json(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // Sends an event to the pages of one window only.
    virtual Result emit_to(std::string_view label, std::string_view event, nlohmann::json const& payload) = 0;
    using Listener = std::function<void(nlohmann::json const& payload)>;
    virtual std::uint64_t listen(std::string_view event, Listener listener) = 0;
    virtual void unlisten(std::uint64_t id) = 0;

    // Called on the main thread for each event of the window with that label.
    virtual void on_window_event(std::string_view label, std::function<void(WindowEvent)> hook) = 0;

    // The display's monitors, its primary one, the one at a point, and the
    // pointer's position.
    [[nodiscard]] virtual std::vector<Monitor> monitors() = 0;
    [[nodiscard]] virtual std::optional<Monitor> primary_monitor() = 0;
    [[nodiscard]] virtual std::optional<Monitor> monitor_at(Position point) = 0;
    [[nodiscard]] virtual std::expected<Position, std::string> cursor_position() = 0;

    virtual StateStore& state() = 0;
    virtual TaskPool& tasks() = 0;
    virtual TaskPool& blocking() = 0;
};

// What the page reads through the application commands.
struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::string framework_version; // the web engine's version; filled in by the layer
};

// Serves one of the application's own pages: the bytes, or nullopt.
using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;
using SetupHook = std::function<Result(App&)>;

struct AppSpec {
    AppInfo info;
    AssetLookup assets;
    AccessCheck access;
    CommandHandler handler;
    SetupHook setup;
    // 16 × 16 top-down RGBA, the default icon of every window; may be empty.
    std::vector<std::uint8_t> default_icon_rgba;
};

// Initialises the toolkit, runs the set-up hook once the loop exists, then the
// loop. Returns the exit code, or the error of a failed start. Main thread.
[[nodiscard]] std::expected<int, std::string> run(AppSpec spec);

} // namespace tavik::webview
