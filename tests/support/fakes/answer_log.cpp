#include "tests/support/fakes/answer_log.h"

namespace tavik::fakes {

AnswerLog::AnswerLog()
    : m_shared(std::make_shared<Shared>())
{
}

webview::Resolver AnswerLog::resolver()
{
    // The resolver may outlive this log inside a task, so it keeps the shared part alive.
    return webview::Resolver([shared = m_shared](webview::Answer answer) {
        {
            std::lock_guard lock(shared->mutex);
            shared->answers.push_back(std::move(answer));
        }
        shared->arrived.notify_all();
    });
}

std::size_t AnswerLog::count() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->answers.size();
}

std::vector<webview::Answer> AnswerLog::answers() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->answers;
}

bool AnswerLog::wait(std::chrono::seconds limit) const
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->arrived.wait_for(lock, limit, [this] { return !m_shared->answers.empty(); });
}

} // namespace tavik::fakes
