#pragma once

#include <functional>
#include <future>
#include <thread>

#include <glib.h>

namespace tavik::webview::gtk {

// The thread that runs the event loop; set once by run().
std::thread::id& main_thread_id();

inline bool on_main_thread() { return std::this_thread::get_id() == main_thread_id(); }

// Runs `f` on the event loop and waits for its result; runs it in place when
// already on the main thread.
template<typename F>
auto on_main(F&& f) -> decltype(f())
{
    using R = decltype(f());
    if (on_main_thread())
        return f();
    struct Job {
        std::function<R()> body;
        std::promise<R> done;
    };
    auto* job = new Job { std::forward<F>(f), {} };
    auto result = job->done.get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            if constexpr (std::is_void_v<R>) {
                j->body();
                j->done.set_value();
            } else {
                j->done.set_value(j->body());
            }
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
    return result.get();
}

// Posts `f` to the event loop without waiting. Any thread.
void post_to_main(std::function<void()> f);

} // namespace tavik::webview::gtk
