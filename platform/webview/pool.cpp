#include "platform/webview/pool.h"

namespace tavik::webview {

TaskPool::TaskPool(std::size_t threads)
    : m_size(threads == 0 ? 1 : threads)
{
}

TaskPool::~TaskPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Workers may be blocked in a job at exit; they are detached, not joined,
    // so that ending the process never waits for a service call.
    for (auto& t : m_threads)
        t.detach();
}

void TaskPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_threads.empty()) {
            for (std::size_t i = 0; i < m_size; ++i)
                m_threads.emplace_back([this] { work(); });
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void TaskPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace tavik::webview
