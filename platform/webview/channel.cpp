#include "platform/webview/channel.h"

namespace tavik::webview {

Resolver::Resolver(Send send)
    : m_state(std::make_shared<State>())
{
    m_state->send = std::move(send);
}

Resolver::~Resolver()
{
    if (m_state && !m_state->done.load())
        answer(std::unexpected(std::string("command dropped without an answer")));
}

void Resolver::answer(Answer answer)
{
    if (!m_state || m_state->done.exchange(true))
        return;
    if (m_state->send)
        m_state->send(std::move(answer));
}

bool Resolver::answered() const { return !m_state || m_state->done.load(); }

std::string not_allowed_text(std::string_view cmd) { return "Command " + std::string(cmd) + " not allowed by ACL"; }

std::string not_found_text(std::string_view cmd) { return "Command " + std::string(cmd) + " not found"; }

} // namespace tavik::webview
