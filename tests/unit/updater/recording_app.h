#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/app.h"

namespace tavik::test {

// An application handle that records what the updater asks of it: the events
// it sends and the exit request, with the time of the request.
class RecordingApp final : public webview::App {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
        std::string text; // the payload as sent
    };

    std::expected<std::shared_ptr<webview::Window>, std::string> build_window(webview::WindowOptions) override
    {
        return std::unexpected(std::string("no windows here"));
    }
    std::shared_ptr<webview::Window> find_window(std::string_view) override { return nullptr; }
    std::vector<std::string> window_labels() override { return {}; }

    void exit(int code) override
    {
        std::lock_guard lock(m_mutex);
        m_exit = Exit { code, std::chrono::steady_clock::now() };
        m_exited.notify_all();
    }

    webview::Result emit_json(std::string_view event, std::string payload_json) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({ std::string(event), nlohmann::json::parse(payload_json), payload_json });
        return {};
    }
    webview::Result emit_to(std::string_view, std::string_view, nlohmann::json const&) override { return {}; }
    std::uint64_t listen(std::string_view, Listener) override { return 0; }
    void unlisten(std::uint64_t) override { }
    void on_window_event(std::string_view, std::function<void(webview::WindowEvent)>) override { }
    std::vector<webview::Monitor> monitors() override { return {}; }
    std::optional<webview::Monitor> primary_monitor() override { return std::nullopt; }
    std::optional<webview::Monitor> monitor_at(webview::Position) override { return std::nullopt; }
    std::expected<webview::Position, std::string> cursor_position() override
    {
        return std::unexpected(std::string("no pointer"));
    }
    webview::StateStore& state() override { return m_state; }
    webview::TaskPool& tasks() override { return m_tasks; }
    webview::TaskPool& blocking() override { return m_blocking; }

    struct Exit {
        int code;
        std::chrono::steady_clock::time_point at;
    };

    std::vector<Event> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // The exit request, once it came within `timeout`.
    std::optional<Exit> wait_for_exit(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        m_exited.wait_for(lock, timeout, [&] { return m_exit.has_value(); });
        return m_exit;
    }

    std::optional<Exit> exit_request()
    {
        std::lock_guard lock(m_mutex);
        return m_exit;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_exited;
    std::vector<Event> m_events;
    std::optional<Exit> m_exit;
    webview::StateStore m_state;
    webview::TaskPool m_tasks { 1 };
    webview::TaskPool m_blocking { 1 };
};

} // namespace tavik::test
