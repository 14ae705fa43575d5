#include "platform/webview/pool.h"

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

void TaskPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_threads.empty()) {
            for (std::size_t i = 0; i < m_size; ++i)
                m_threads.emplace_back(&TaskPool::work, m_queue);
        }
        m_queue->jobs.push_back(std::move(job));
    }
    m_queue->wake.notify_one();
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
        job();
    }
}

} // namespace tavik::webview
