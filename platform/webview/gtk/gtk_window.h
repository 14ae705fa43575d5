#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webview/window.h"

namespace tavik::webview::gtk {

// Logical sizes become whole pixels by rounding, halves away from zero; the
// same rule for every size a window is given.
inline int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// A GtkWindow holding one WebKitWebView. GTK owns the widgets; the pointers
// are cleared on "destroy", after which every operation fails.
class GtkShellWindow final : public Window {
public:
    GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view);

    std::string const& label() const override { return m_label; }

    Result show() override;
    Result hide() override;
    Result focus() override;
    Result close() override;
    Result maximize() override;
    Result unmaximize() override;
    Result set_fullscreen(bool on) override;
    Result set_decorations(bool on) override;
    Result set_inner_size(Size size) override;
    Result center(Size inner) override;
    Result navigate(std::string const& address) override;
    Result clear_browsing_data() override;
    Result on_load_failed(std::function<void(int status)> handler) override;
    Result show_html(std::string const& html) override;
    std::expected<std::string, std::string> current_url() override;
    std::expected<std::string, std::string> title() override;
    std::expected<Size, std::string> inner_size() override;
    std::expected<Size, std::string> outer_size() override;
    std::expected<Position, std::string> inner_position() override;
    std::expected<Position, std::string> outer_position() override;
    std::expected<double, std::string> scale_factor() override;
    std::expected<Monitor, std::string> current_monitor() override;
    std::expected<bool, std::string> flag(Flag which) override;

    // Main thread only.
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }
    void forget_widgets();
    void set_window_state(GdkWindowState state) { m_state = state; }
    // Follows the web view's loads: the address counts once its document is
    // committed, so a page that has only asked for a new address is still
    // seen at its own. Main thread.
    void on_load_changed(WebKitLoadEvent event);
    void on_uri_changed();
    [[nodiscard]] std::string const& committed_uri() const { return m_committed_uri; }

private:
    template<typename F>
    Result with_widgets(F&& f);
    // Runs `f` with the realized GdkWindow on the main thread.
    template<typename T, typename F>
    std::expected<T, std::string> read_realized(F&& f);

    std::string m_label;
    // Shared with the view's load-failure signals, which outlive no view.
    std::shared_ptr<std::function<void(int)>> m_load_failed;
    GtkWindow* m_window;
    WebKitWebView* m_view;
    GdkWindowState m_state { static_cast<GdkWindowState>(0) };
    std::string m_committed_uri;
    bool m_provisional { false };
};

} // namespace tavik::webview::gtk
