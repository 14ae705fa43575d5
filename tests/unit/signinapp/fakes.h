#pragma once

// A recording window and an application handle with a real blocking pool,
// for the logic tests of the app's shared sign-in.

#include <mutex>
#include <string>
#include <vector>

#include "platform/webview/app.h"
#include "platform/webview/window.h"

namespace tavik::shell::test {

// Records the calls that change the window ("clear", "navigate ADDRESS").
// A closed window answers every call with an error. Any thread.
class FakeWindow final : public webview::Window {
public:
    FakeWindow(std::string label, std::string address);

    // Unlike close(), this adds no entry to the calls, and false opens the window again.
    void set_closed(bool closed);
    // Changes the address without a "navigate" entry, as when the page moves on by itself. It
    // works on a closed window too.
    void set_address(std::string address);
    [[nodiscard]] std::vector<std::string> calls() const;

    // Needs no lock because the label never changes after construction. It also answers when the
    // window is closed. The reference is good only as long as the window lives.
    std::string const& label() const override { return m_label; }
    webview::Result show() override { return record("show"); }
    webview::Result hide() override { return record("hide"); }
    webview::Result focus() override { return record("focus"); }
    webview::Result close() override;
    webview::Result maximize() override { return record("maximize"); }
    webview::Result unmaximize() override { return record("unmaximize"); }
    webview::Result set_fullscreen(bool on) override { return record(on ? "fullscreen on" : "fullscreen off"); }
    webview::Result set_decorations(bool on) override { return record(on ? "decorations on" : "decorations off"); }
    webview::Result set_inner_size(webview::Size size) override;
    webview::Result center() override { return record("center"); }
    webview::Result navigate(std::string const& address) override;
    webview::Result clear_browsing_data() override { return record("clear"); }
    // The callback is dropped, so it never runs; only the fact that one was set is recorded.
    webview::Result on_load_failed(std::function<void(int)>) override { return record("on_load_failed"); }
    // The page text is not kept, so a test can see that a page was shown but not which one.
    webview::Result show_html(std::string const&) override { return record("show_html"); }
    std::expected<std::string, std::string> current_url() override;
    std::expected<std::string, std::string> title() override;
    std::expected<webview::Size, std::string> inner_size() override;
    std::expected<webview::Size, std::string> outer_size() override;
    std::expected<webview::Position, std::string> inner_position() override;
    std::expected<webview::Position, std::string> outer_position() override;
    std::expected<double, std::string> scale_factor() override;
    std::expected<webview::Monitor, std::string> current_monitor() override;
    std::expected<bool, std::string> flag(Flag which) override;

private:
    webview::Result record(std::string call);
    [[nodiscard]] webview::Result open() const;

    std::string m_label;
    // Guards the address, the closed flag and the calls. It is mutable so that the const calls()
    // can lock it.
    mutable std::mutex m_mutex;
    std::string m_address;
    bool m_closed { false };
    std::vector<std::string> m_calls;
};

// An application with no windows whose pools are real. The pools live as
// long as the process, as in the product, so no worker outlives its pool.
class FakeApp final : public webview::App {
public:
    std::expected<std::shared_ptr<webview::Window>, std::string> build_window(webview::WindowOptions) override;
    // Finds nothing for any label, in line with the empty window_labels() and the failing
    // build_window().
    std::shared_ptr<webview::Window> find_window(std::string_view) override { return nullptr; }
    std::vector<std::string> window_labels() override { return {}; }
    void exit(int) override { }
    // Both emits report success and discard the event, so the caller goes on as if it had been
    // delivered.
    webview::Result emit_json(std::string_view, std::string) override { return {}; }
    webview::Result emit_to(std::string_view, std::string_view, nlohmann::json const&) override { return {}; }
    // The listener is discarded and every caller gets the same id, 0, which unlisten() ignores.
    std::uint64_t listen(std::string_view, Listener) override { return 0; }
    void unlisten(std::uint64_t) override { }
    void on_window_event(std::string_view, std::function<void(webview::WindowEvent)>) override { }
    std::vector<webview::Monitor> monitors() override { return {}; }
    std::optional<webview::Monitor> primary_monitor() override { return std::nullopt; }
    std::optional<webview::Monitor> monitor_at(webview::Position) override { return std::nullopt; }
    std::expected<webview::Position, std::string> cursor_position() override;
    webview::StateStore& state() override { return m_state; }
    webview::TaskPool& tasks() override;
    webview::TaskPool& blocking() override;

private:
    // Belongs to this object, unlike the pools, so state put in by one test's FakeApp is not seen
    // through another.
    webview::StateStore m_state;
};

} // namespace tavik::shell::test
