#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tavik::webview {

using Result = std::expected<void, std::string>;

struct Size {
    double width { 0 };
    double height { 0 };
};

struct Position {
    double x { 0 };
    double y { 0 };
};

struct Monitor {
    std::string name;
    Position position;
    Size size;
    Position work_position; // the area not taken by panels
    Size work_size;
    double scale_factor { 1 };
};

// What commands see of a window with its one web view. Every method may be
// called from any thread: off the main thread it is carried out on the event
// loop and awaited. A closed window answers every operation with an error.
class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string const& label() const = 0;

    virtual Result show() = 0;
    virtual Result hide() = 0;
    virtual Result focus() = 0;
    virtual Result close() = 0;
    virtual Result maximize() = 0;
    virtual Result unmaximize() = 0;
    virtual Result set_fullscreen(bool on) = 0;
    virtual Result set_decorations(bool on) = 0;
    // Logical pixels.
    virtual Result set_inner_size(Size size) = 0;
    // Centres the window, frame included, on the work area of its monitor,
    // taking `inner` (logical pixels) as its inner size: a resize just asked
    // for may not have reached the window yet.
    virtual Result center(Size inner) = 0;
    virtual Result navigate(std::string const& address) = 0;
    // Cookies and site storage of the web view's data manager.
    virtual Result clear_browsing_data() = 0;

    // From now on every failed top-level load of the web view calls
    // `handler` on the main thread with a web error status (12 cannot
    // connect, 13 host name not resolved, 7 timeout, 1-5 certificate
    // errors, 14 cancelled or replaced by another load, 0 unknown, …)
    // instead of showing the web view's own error page. Replaces an earlier
    // handler.
    virtual Result on_load_failed(std::function<void(int status)> handler) = 0;
    // Shows `html` as a page of its own, at about:blank; its scripts may
    // navigate the window anywhere.
    virtual Result show_html(std::string const& html) = 0;

    // The address of the web view's committed document ("" before the
    // first one); an error once the window is closed.
    [[nodiscard]] virtual std::expected<std::string, std::string> current_url() = 0;

    // State reads.
    [[nodiscard]] virtual std::expected<std::string, std::string> title() = 0;
    [[nodiscard]] virtual std::expected<Size, std::string> inner_size() = 0;
    [[nodiscard]] virtual std::expected<Size, std::string> outer_size() = 0;
    [[nodiscard]] virtual std::expected<Position, std::string> inner_position() = 0;
    [[nodiscard]] virtual std::expected<Position, std::string> outer_position() = 0;
    [[nodiscard]] virtual std::expected<double, std::string> scale_factor() = 0;
    [[nodiscard]] virtual std::expected<Monitor, std::string> current_monitor() = 0;
    enum class Flag { Maximized, Minimized, Fullscreen, Focused, Visible, Decorated, Resizable, Closable, Enabled,
        AlwaysOnTop };
    [[nodiscard]] virtual std::expected<bool, std::string> flag(Flag which) = 0;
};

} // namespace tavik::webview
