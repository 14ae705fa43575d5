#include "platform/webview/pool.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace tavik::webview {

TaskPool::TaskPool(std::size_t threads)
    : m_size(threads == 0 ? 1 : threads)
    , m_queue(std::make_shared<Queue>())
{
}

TaskPool::~TaskPool()
{
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->stopping = true;
    }
    m_queue->wake.notify_all();
    // Workers may be blocked in a job at exit; they are detached, not joined,
    // so that ending the process never waits for a service call. Each keeps
    // the queue alive until it has seen the stop.
    for (auto& t : m_threads)
        t.detach();
}

std::expected<void, std::string> TaskPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_queue->mutex);
        // Workers that could not be made are tried again on the next post.
        std::string failure;
        while (m_threads.size() < m_size) {
            try {
                m_threads.emplace_back(&TaskPool::work, m_queue);
            } catch (std::system_error const& e) {
                failure = e.what();
                break;
            }
        }
        if (m_threads.empty())
            return std::unexpected("cannot start a worker thread: " + failure);
        m_queue->jobs.push_back(std::move(job));
    }
    m_queue->wake.notify_one();
    return {};
}

void TaskPool::work(std::shared_ptr<Queue> queue)
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&queue] { return queue->stopping || !queue->jobs.empty(); });
            if (queue->stopping)
                return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        try {
            job();
        } catch (std::exception const& e) {
            std::fprintf(stderr, "task failed: %s\n", e.what());
        } catch (...) {
            std::fputs("task failed\n", stderr);
        }
    }
}

} // namespace tavik::webview
