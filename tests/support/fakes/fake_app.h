#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/app.h"
#include "tests/support/fakes/fake_window.h"

namespace tavik::fakes {

// An application handle with a real StateStore and real task pools. Window
// builds and lookups, events and the exit request are recorded; a built
// window is a FakeWindow. Every method may be called from any thread.
class FakeApp final : public webview::App {
public:
    // One task worker by default, so that wait_for_tasks() sees every earlier task end.
    explicit FakeApp(std::size_t task_threads = 1);
    ~FakeApp() override;

    // Makes `window` findable by its label.
    void add_window(std::shared_ptr<FakeWindow> window);
    // Every later build fails with `error`.
    void fail_builds(std::string error);

    [[nodiscard]] std::vector<webview::WindowOptions> builds() const;
    [[nodiscard]] std::vector<std::string> lookups() const;
    [[nodiscard]] std::shared_ptr<FakeWindow> window(std::string_view label) const;

    // Returns once every task posted before it has ended (with one worker).
    void wait_for_tasks();

    struct Event {
        std::string name;
        nlohmann::json payload;
        std::string text; // the payload as sent
    };
    [[nodiscard]] std::vector<Event> events() const;

    struct Exit {
        int code;
        std::chrono::steady_clock::time_point at;
    };
    [[nodiscard]] std::optional<Exit> exit_request() const;
    // The exit request, once it came within `timeout`.
    std::optional<Exit> wait_for_exit(std::chrono::milliseconds timeout) const;

    std::expected<std::shared_ptr<webview::Window>, std::string> build_window(webview::WindowOptions options) override;
    std::shared_ptr<webview::Window> find_window(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    void exit(int code) override;
    webview::Result emit_json(std::string_view event, std::string payload_json) override;
    webview::Result emit_to(std::string_view label, std::string_view event, nlohmann::json const& payload) override;
    std::uint64_t listen(std::string_view event, Listener listener) override;
    void unlisten(std::uint64_t id) override;
    void on_window_event(std::string_view label, std::function<void(webview::WindowEvent)> hook) override;
    std::vector<webview::Monitor> monitors() override { return {}; }
    std::optional<webview::Monitor> primary_monitor() override { return std::nullopt; }
    std::optional<webview::Monitor> monitor_at(webview::Position) override { return std::nullopt; }
    std::expected<webview::Position, std::string> cursor_position() override { return webview::Position {}; }
    webview::StateStore& state() override { return m_state; }
    webview::TaskPool& tasks() override { return m_tasks; }
    webview::TaskPool& blocking() override { return m_blocking; }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_exited;
    std::vector<Event> m_events;
    std::optional<Exit> m_exit;
    std::vector<std::shared_ptr<FakeWindow>> m_windows;
    std::vector<webview::WindowOptions> m_builds;
    std::vector<std::string> m_lookups;
    std::optional<std::string> m_build_error;
    webview::StateStore m_state;
    webview::TaskPool m_tasks;
    webview::TaskPool m_blocking { 4 };
};

} // namespace tavik::fakes
