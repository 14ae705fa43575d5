/*
 * Implements a window that writes down what is asked of it and an application that has real task
 * pools but no windows. Commands go through record(), or do the same steps themselves, and queries
 * answer with fixed values or the kept address. Both first ask open(), which turns a closed window
 * into an error. One mutex guards the window's changing state, so a test may read the calls while
 * worker threads make them.
 */
#include "tests/unit/signinapp/fakes.h"

namespace tavik::shell::test {

namespace {
std::string const closed_text = "the window is closed";
}

FakeWindow::FakeWindow(std::string label, std::string address)
    : m_label(std::move(label))
    , m_address(std::move(address))
{
}

void FakeWindow::set_closed(bool closed)
{
    std::lock_guard lock(m_mutex);
    m_closed = closed;
}

void FakeWindow::set_address(std::string address)
{
    std::lock_guard lock(m_mutex);
    m_address = std::move(address);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> FakeWindow::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// The caller must hold m_mutex. Taking it here would deadlock, since every caller has it already
// and std::mutex is not recursive.
webview::Result FakeWindow::open() const
{
    if (m_closed)
        return std::unexpected(closed_text);
    return {};
}

// The check and the append share one lock, so the window cannot close between them. A refused call
// leaves no entry.
webview::Result FakeWindow::record(std::string call)
{
    std::lock_guard lock(m_mutex);
    if (auto ok = open(); !ok)
        return ok;
    m_calls.push_back(std::move(call));
    return {};
}

webview::Result FakeWindow::close()
{
    // Recorded before the window is marked closed; the other way round the call would refuse
    // itself. A second close() returns the error and adds no entry.
    auto result = record("close");
    set_closed(true);
    return result;
}

webview::Result FakeWindow::set_inner_size(webview::Size size)
{
    // A size of 800 by 600 is recorded as "inner size 800x600".
    return record("inner size " + std::to_string(size.width) + "x" + std::to_string(size.height));
}

webview::Result FakeWindow::navigate(std::string const& address)
{
    // Does the work of record() itself, because the address has to change under the same lock as
    // the check and the entry.
    std::lock_guard lock(m_mutex);
    if (auto ok = open(); !ok)
        return ok;
    m_calls.push_back("navigate " + address);
    m_address = address;
    return {};
}

std::expected<std::string, std::string> FakeWindow::current_url()
{
    std::lock_guard lock(m_mutex);
    if (auto ok = open(); !ok)
        return std::unexpected(ok.error());
    return m_address;
}

std::expected<std::string, std::string> FakeWindow::title()
{
    std::lock_guard lock(m_mutex);
    if (auto ok = open(); !ok)
        return std::unexpected(ok.error());
    return std::string("Fake");
}

std::expected<webview::Size, std::string> FakeWindow::inner_size()
{
    std::lock_guard lock(m_mutex);
    if (auto ok = open(); !ok)
        return std::unexpected(ok.error());
    // Fixed: set_inner_size() is recorded but does not change this answer.
    return webview::Size { 1280, 800 };
}

// Takes no lock of its own, as inner_size() locks the mutex and a second lock on the same thread
// would hang.
std::expected<webview::Size, std::string> FakeWindow::outer_size() { return inner_size(); }

std::expected<webview::Position, std::string> FakeWindow::inner_position()
{
    std::lock_guard lock(m_mutex);
    if (auto ok = open(); !ok)
        return std::unexpected(ok.error());
    return webview::Position {};
}

std::expected<webview::Position, std::string> FakeWindow::outer_position() { return inner_position(); }

std::expected<double, std::string> FakeWindow::scale_factor()
{
    std::lock_guard lock(m_mutex);
    if (auto ok = open(); !ok)
        return std::unexpected(ok.error());
    return 1.0;
}

std::expected<webview::Monitor, std::string> FakeWindow::current_monitor()
{
    std::lock_guard lock(m_mutex);
    if (auto ok = open(); !ok)
        return std::unexpected(ok.error());
    return webview::Monitor {};
}

std::expected<bool, std::string> FakeWindow::flag(Flag)
{
    std::lock_guard lock(m_mutex);
    if (auto ok = open(); !ok)
        return std::unexpected(ok.error());
    return false;
}

std::expected<std::shared_ptr<webview::Window>, std::string> FakeApp::build_window(webview::WindowOptions)
{
    return std::unexpected(std::string("no windows here"));
}

std::expected<webview::Position, std::string> FakeApp::cursor_position()
{
    return std::unexpected(std::string("no pointer here"));
}

webview::TaskPool& FakeApp::tasks()
{
    // One pool for all FakeApp objects, made on first use and never deleted, so no destructor runs
    // at exit while a worker may still be busy.
    static auto* pool = new webview::TaskPool(2);
    return *pool;
}

webview::TaskPool& FakeApp::blocking()
{
    static auto* pool = new webview::TaskPool(4);
    return *pool;
}

} // namespace tavik::shell::test
