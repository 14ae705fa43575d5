#include "tests/support/fakes/fake_app.h"

#include <algorithm>
#include <future>

namespace tavik::fakes {

FakeApp::FakeApp(std::size_t task_threads)
    : m_tasks(task_threads)
{
}

// Tasks hold a reference to the app, so none may still run when it goes.
FakeApp::~FakeApp() { wait_for_tasks(); }

void FakeApp::add_window(std::shared_ptr<FakeWindow> window)
{
    std::lock_guard lock(m_mutex);
    m_windows.push_back(std::move(window));
}

void FakeApp::fail_builds(std::string error)
{
    std::lock_guard lock(m_mutex);
    m_build_error = std::move(error);
}

std::vector<webview::WindowOptions> FakeApp::builds() const
{
    std::lock_guard lock(m_mutex);
    return m_builds;
}

std::vector<std::string> FakeApp::lookups() const
{
    std::lock_guard lock(m_mutex);
    return m_lookups;
}

std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) const
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [label](auto const& w) { return w->label() == label; });
    return it == m_windows.end() ? nullptr : *it;
}

void FakeApp::wait_for_tasks()
{
    std::promise<void> done;
    auto ended = done.get_future();
    m_tasks.post([&done] { done.set_value(); });
    ended.wait();
}

std::expected<std::shared_ptr<webview::Window>, std::string> FakeApp::build_window(webview::WindowOptions options)
{
    std::lock_guard lock(m_mutex);
    m_builds.push_back(options);
    if (m_build_error)
        return std::unexpected(*m_build_error);
    auto taken = std::any_of(m_windows.begin(), m_windows.end(), [&](auto const& w) { return w->label() == options.label; });
    if (taken)
        return std::unexpected("a window with the label `" + options.label + "` already exists");
    auto built = std::make_shared<FakeWindow>(options.label, options.address);
    m_windows.push_back(built);
    return built;
}

std::shared_ptr<webview::Window> FakeApp::find_window(std::string_view label)
{
    {
        std::lock_guard lock(m_mutex);
        m_lookups.emplace_back(label);
    }
    return window(label);
}

std::vector<std::string> FakeApp::window_labels()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> labels;
    for (auto const& w : m_windows)
        labels.push_back(w->label());
    return labels;
}

void FakeApp::exit(int code)
{
    std::lock_guard lock(m_mutex);
    m_exit = Exit { code, std::chrono::steady_clock::now() };
    m_exited.notify_all();
}

std::optional<FakeApp::Exit> FakeApp::exit_request() const
{
    std::lock_guard lock(m_mutex);
    return m_exit;
}

std::optional<FakeApp::Exit> FakeApp::wait_for_exit(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    m_exited.wait_for(lock, timeout, [&] { return m_exit.has_value(); });
    return m_exit;
}

webview::Result FakeApp::emit_json(std::string_view event, std::string payload_json)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back({ std::string(event), nlohmann::json::parse(payload_json, nullptr, false), payload_json });
    return {};
}

std::vector<FakeApp::Event> FakeApp::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

webview::Result FakeApp::emit_to(std::string_view, std::string_view, nlohmann::json const&) { return {}; }

std::uint64_t FakeApp::listen(std::string_view, Listener) { return 0; }

void FakeApp::unlisten(std::uint64_t) { }

void FakeApp::on_window_event(std::string_view, std::function<void(webview::WindowEvent)>) { }

} // namespace tavik::fakes
