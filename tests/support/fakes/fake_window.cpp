#include "tests/support/fakes/fake_window.h"

#include <sstream>

namespace tavik::fakes {

FakeWindow::FakeWindow(std::string label, std::string current_url)
    : m_label(std::move(label))
    , m_current_url(std::move(current_url))
{
}

std::vector<std::string> FakeWindow::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakeWindow::set_current_url(std::expected<std::string, std::string> answer)
{
    std::lock_guard lock(m_mutex);
    m_current_url = std::move(answer);
}

void FakeWindow::fail(std::string op, std::string error)
{
    std::lock_guard lock(m_mutex);
    m_failures[std::move(op)] = std::move(error);
}

void FakeWindow::set_closed(bool closed)
{
    std::lock_guard lock(m_mutex);
    m_closed = closed;
}

void FakeWindow::set_on_call(std::function<void(std::string_view)> hook)
{
    std::lock_guard lock(m_mutex);
    m_on_call = std::move(hook);
}

webview::Result FakeWindow::record(std::string_view op, std::string const& detail)
{
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_on_call;
    }
    // Outside the lock, so that a blocked hook does not block the test's reads.
    if (hook)
        hook(op);
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return std::unexpected(std::string("the window is closed"));
    m_calls.push_back(detail.empty() ? std::string(op) : std::string(op) + " " + detail);
    if (auto it = m_failures.find(op); it != m_failures.end())
        return std::unexpected(it->second);
    return {};
}

webview::Result FakeWindow::show() { return record("show"); }
webview::Result FakeWindow::hide() { return record("hide"); }
webview::Result FakeWindow::focus() { return record("focus"); }
webview::Result FakeWindow::close() { return record("close"); }
webview::Result FakeWindow::maximize() { return record("maximize"); }
webview::Result FakeWindow::unmaximize() { return record("unmaximize"); }
webview::Result FakeWindow::set_fullscreen(bool on) { return record("set_fullscreen", on ? "true" : "false"); }
webview::Result FakeWindow::set_decorations(bool on) { return record("set_decorations", on ? "true" : "false"); }

namespace {

std::string size_text(webview::Size size)
{
    std::ostringstream text;
    text << size.width << 'x' << size.height;
    return text.str();
}

} // namespace

webview::Result FakeWindow::set_inner_size(webview::Size size)
{
    auto result = record("set_inner_size", size_text(size));
    if (result) {
        std::lock_guard lock(m_mutex);
        m_size = size;
    }
    return result;
}

webview::Result FakeWindow::center(webview::Size inner) { return record("center", size_text(inner)); }
webview::Result FakeWindow::navigate(std::string const& address)
{
    auto result = record("navigate", address);
    if (result) {
        std::lock_guard lock(m_mutex);
        m_current_url = address;
    }
    return result;
}
webview::Result FakeWindow::clear_browsing_data() { return record("clear_browsing_data"); }
webview::Result FakeWindow::on_load_failed(std::function<void(int)>) { return record("on_load_failed"); }
webview::Result FakeWindow::show_html(std::string const&) { return record("show_html"); }

std::expected<std::string, std::string> FakeWindow::current_url()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return std::unexpected(std::string("the window is closed"));
    return m_current_url;
}

std::expected<std::string, std::string> FakeWindow::title() { return std::string(); }

std::expected<webview::Size, std::string> FakeWindow::inner_size()
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

std::expected<webview::Size, std::string> FakeWindow::outer_size() { return inner_size(); }
std::expected<webview::Position, std::string> FakeWindow::inner_position() { return webview::Position {}; }
std::expected<webview::Position, std::string> FakeWindow::outer_position() { return webview::Position {}; }
std::expected<double, std::string> FakeWindow::scale_factor() { return 1.0; }
std::expected<bool, std::string> FakeWindow::flag(Flag) { return false; }
std::expected<webview::Monitor, std::string> FakeWindow::current_monitor() { return webview::Monitor {}; }

} // namespace tavik::fakes
