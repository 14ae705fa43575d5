#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/window.h"

namespace tavik::fakes {

// A window that records the operations asked of it. Each operation is logged
// as its name plus its arguments ("set_inner_size 1280x800", "set_fullscreen
// false"); reads (current_url, title, sizes, flags) are not logged. A
// navigation changes what current_url() answers. Every method may be called
// from any thread.
class FakeWindow final : public webview::Window {
public:
    explicit FakeWindow(std::string label, std::string current_url = "about:blank");

    // The operations so far, in order.
    [[nodiscard]] std::vector<std::string> calls() const;

    // What current_url() answers from now on: an address, or an error.
    void set_current_url(std::expected<std::string, std::string> answer);
    // The operation with that name ("show", "set_inner_size", …) fails with `error`.
    void fail(std::string op, std::string error);
    // A closed window logs nothing more and answers every operation and
    // current_url() with an error, as a real one does once it is gone.
    void set_closed(bool closed);
    // Runs at the start of every operation, on the caller's thread, with the
    // operation's name; a test blocks here to hold a command mid-way.
    void set_on_call(std::function<void(std::string_view op)> hook);

    std::string const& label() const override { return m_label; }

    webview::Result show() override;
    webview::Result hide() override;
    webview::Result focus() override;
    webview::Result close() override;
    webview::Result maximize() override;
    webview::Result unmaximize() override;
    webview::Result set_fullscreen(bool on) override;
    webview::Result set_decorations(bool on) override;
    webview::Result set_inner_size(webview::Size size) override;
    webview::Result center(webview::Size inner) override;
    webview::Result navigate(std::string const& address) override;
    webview::Result clear_browsing_data() override;
    webview::Result on_load_failed(std::function<void(int status)> handler) override;
    webview::Result show_html(std::string const& html) override;

    std::expected<std::string, std::string> current_url() override;
    std::expected<std::string, std::string> title() override;
    std::expected<webview::Size, std::string> inner_size() override;
    std::expected<webview::Size, std::string> outer_size() override;
    std::expected<webview::Position, std::string> inner_position() override;
    std::expected<webview::Position, std::string> outer_position() override;
    std::expected<double, std::string> scale_factor() override;
    std::expected<bool, std::string> flag(Flag which) override;
    std::expected<webview::Monitor, std::string> current_monitor() override;

private:
    // Logs the operation and answers with its configured failure, if any.
    webview::Result record(std::string_view op, std::string const& detail = {});

    std::string const m_label;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, std::string, std::less<>> m_failures;
    std::expected<std::string, std::string> m_current_url;
    std::function<void(std::string_view)> m_on_call;
    bool m_closed { false };
    webview::Size m_size { 1280, 800 };
};

} // namespace tavik::fakes
