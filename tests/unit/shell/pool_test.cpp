// Tests of the task pool the task commands run on.
#include "platform/webview/pool.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/support/thread_starts.h"

namespace tavik::webview {
namespace {

TEST(TaskPoolTest, RunsJobsOffTheCallingThread)
{
    TaskPool pool(2);
    std::promise<std::thread::id> ran;
    auto worker = ran.get_future();
    pool.post([&ran] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(worker.get(), std::this_thread::get_id());
}

TEST(TaskPoolTest, OneWorkerRunsJobsInOrder)
{
    TaskPool pool(1);
    std::vector<int> order;
    std::promise<void> done;
    for (int i = 0; i < 5; ++i)
        pool.post([&order, i] { order.push_back(i); });
    pool.post([&done] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3, 4 }));
}

// Workers are detached when the pool goes, so they must not touch it after;
// a sanitizer build catches a worker that does.
TEST(TaskPoolTest, PoolMayGoWhileAJobRunsOrWorkersWait)
{
    std::promise<void> started;
    std::promise<void> open;
    auto opened = open.get_future().share();
    auto pool = std::make_unique<TaskPool>(3);
    pool->post([&started, opened] {
        started.set_value();
        opened.wait();
    });
    started.get_future().wait();
    pool.reset();
    open.set_value();

    // An idle pool: every worker waits for a job when it goes.
    auto idle = std::make_unique<TaskPool>(3);
    std::promise<void> done;
    idle->post([&done] { done.set_value(); });
    done.get_future().wait();
    idle.reset();
}

TEST(TaskPoolTest, AJobThatThrowsEndsOnlyItself)
{
    TaskPool pool(1);
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }).has_value());
    std::promise<void> done;
    ASSERT_TRUE(pool.post([&done] { done.set_value(); }).has_value());
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Ends the process: 0 when a post under the cap fails with the reason and
// the next one, with the cap gone, runs.
[[noreturn]] void post_without_threads_then_with()
{
    TaskPool pool(2);
    std::expected<void, std::string> posted;
    {
        test::NoNewThreads cap;
        posted = pool.post([] { });
    }
    if (posted || !posted.error().starts_with("cannot start a worker thread: ")) {
        std::fprintf(stderr, "post under the cap: %s\n", posted ? "accepted" : posted.error().c_str());
        std::_Exit(1);
    }
    std::promise<void> ran;
    if (!pool.post([&ran] { ran.set_value(); }))
        std::_Exit(2);
    std::_Exit(ran.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready ? 0 : 3);
}

// In a process of its own: the cap is on the whole process.
TEST(TaskPoolDeathTest, WorkersThatCannotStartFailThePostThenStartLater)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(post_without_threads_then_with(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavik::webview
