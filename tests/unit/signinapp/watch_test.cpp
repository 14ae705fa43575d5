// The sign-out watcher: a risen stamp clears the window and loads the start address once.
#include "src/signin_app.h"

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fakes/fake_app.h"
#include "tests/support/fakes/fake_window.h"
#include "tests/unit/signinapp/fixture.h"

namespace tavik::shell::test {
namespace {

using fakes::FakeApp;
using fakes::FakeWindow;

std::string const start = "https://example.test/app/graph?standalone=1";
std::string const reaction
    = "[tavik-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

class WatchTest : public SigninAppTest {
protected:
    FakeWindow m_main { "main", "https://example.test/api/sso/session?ticket=x" };
};

TEST_F(WatchTest, NoStampFileIsNoReaction)
{
    bool answer = false;
    auto log = stderr_of([&] { answer = watch_tick(m_main, start); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(m_main.calls().empty());
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 0);
}

TEST_F(WatchTest, NewStampReactsOnce)
{
    write_stamp(5000);
    bool answer = false;
    auto log = stderr_of([&] { answer = watch_tick(m_main, start); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(log, reaction);
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 5000);
    std::vector<std::string> once { "clear_browsing_data", "navigate " + start };
    EXPECT_EQ(m_main.calls(), once);

    // The same stamp, or a lower one, changes nothing.
    log = stderr_of([&] { answer = watch_tick(m_main, start); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(log, "");
    write_stamp(4000);
    EXPECT_TRUE(watch_tick(m_main, start));
    EXPECT_EQ(m_main.calls(), once);
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 5000);

    write_stamp(5001);
    EXPECT_TRUE(watch_tick(m_main, start));
    EXPECT_EQ(m_main.calls().size(), 4u);
}

TEST_F(WatchTest, StartAddressThatDoesNotParseIsClearedButNotLoaded)
{
    write_stamp(5000);
    bool answer = false;
    auto log = stderr_of([&] { answer = watch_tick(m_main, "not an address"); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(log, reaction);
    EXPECT_EQ(m_main.calls(), std::vector<std::string> { "clear_browsing_data" });
}

TEST_F(WatchTest, ClosedWindowAnswersFalse)
{
    m_main.set_closed(true);
    EXPECT_FALSE(watch_tick(m_main, start));
    write_stamp(5000);
    EXPECT_FALSE(watch_tick(m_main, start));
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 5000);
}

TEST_F(WatchTest, OnlyGainedFocusChecks)
{
    write_stamp(5000);
    using Kind = webview::WindowEvent::Kind;
    for (auto kind : { Kind::FocusLost, Kind::CloseRequested, Kind::Destroyed })
        on_window_event(m_main, start, { kind });
    EXPECT_TRUE(m_main.calls().empty());
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 0);

    auto log = stderr_of([&] { on_window_event(m_main, start, { Kind::FocusGained }); });
    EXPECT_EQ(log, reaction);
    EXPECT_EQ(m_main.calls(), (std::vector<std::string> { "clear_browsing_data", "navigate " + start }));
}

// The thread checks every 1.5 s and ends once the window no longer answers.
TEST_F(WatchTest, ThreadReactsAndEndsWithTheWindow)
{
    write_stamp(5000);
    auto window = std::make_shared<FakeWindow>("main", start);
    auto started = std::chrono::steady_clock::now();
    std::thread watcher(signin_watch_thread, window, start);
    while (window->calls().empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The first check comes one period after the start.
    double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(first, 1.45);
    EXPECT_LE(first, 2.2);
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 5000);

    // And the next one period after that.
    write_stamp(6000);
    auto raised = std::chrono::steady_clock::now();
    while (window->calls().size() < 4 && std::chrono::steady_clock::now() - raised < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double next = std::chrono::duration<double>(std::chrono::steady_clock::now() - raised).count();
    EXPECT_LE(next, 2.2);
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 6000);
    window->set_closed(true);
    watcher.join();
    EXPECT_EQ(window->calls(), (std::vector<std::string> { "clear_browsing_data", "navigate " + start,
                                   "clear_browsing_data", "navigate " + start }));
}

} // namespace
} // namespace tavik::shell::test
