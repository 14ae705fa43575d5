// Tests of the task pool the task commands run on.
#include "platform/webview/pool.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <thread>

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

} // namespace
} // namespace tavik::webview
