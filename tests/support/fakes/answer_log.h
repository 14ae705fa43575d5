#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/webview/channel.h"

namespace tavik::fakes {

// Collects what the resolvers it hands out send. Any thread.
class AnswerLog {
public:
    AnswerLog();

    // A resolver whose every send is logged here.
    [[nodiscard]] webview::Resolver resolver();

    // How many sends so far.
    [[nodiscard]] std::size_t count() const;
    [[nodiscard]] std::vector<webview::Answer> answers() const;

    // Waits for the first send; false when none came within `limit`, which
    // only guards against a hang.
    [[nodiscard]] bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) const;

private:
    struct Shared {
        mutable std::mutex mutex;
        mutable std::condition_variable arrived;
        std::vector<webview::Answer> answers;
    };
    std::shared_ptr<Shared> m_shared;
};

} // namespace tavik::fakes
