#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::webview {

// A fixed set of worker threads, started on the first post. Jobs run in
// the order posted; the pool lives as long as the application.
class TaskPool {
public:
    explicit TaskPool(std::size_t threads);
    ~TaskPool();
    TaskPool(TaskPool const&) = delete;
    TaskPool& operator=(TaskPool const&) = delete;

    // Any thread.
    void post(std::function<void()> job);

private:
    void work();

    std::size_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_stopping { false };
};

} // namespace tavik::webview
