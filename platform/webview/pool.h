#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik::webview {

// A fixed set of worker threads, started on the first post. Jobs run in
// the order posted; the pool lives as long as the application. A job that
// throws ends only itself.
class TaskPool {
public:
    explicit TaskPool(std::size_t threads);
    ~TaskPool();
    TaskPool(TaskPool const&) = delete;
    TaskPool& operator=(TaskPool const&) = delete;

    // Any thread. Fails with the system's text when no worker can be
    // started; the job is then dropped unrun.
    std::expected<void, std::string> post(std::function<void()> job);

private:
    // Shared with the workers, which are detached and may outlive the pool.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping { false };
    };
    static void work(std::shared_ptr<Queue> queue);

    std::size_t m_size;
    std::shared_ptr<Queue> m_queue;
    std::vector<std::thread> m_threads;
};

} // namespace tavik::webview
