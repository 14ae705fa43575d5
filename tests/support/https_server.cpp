#include "tests/support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tavik::test {

std::string SeenRequest::header(std::string const& name) const
{
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool SeenRequest::has_header(std::string const& name) const { return headers.contains(name); }

LoopbackHttpsServer::LoopbackHttpsServer()
    : m_ca(m_dir.path())
    , m_server(std::make_unique<httplib::SSLServer>(m_ca.cert_path().c_str(), m_ca.key_path().c_str()))
{
    if (!m_server->is_valid())
        throw std::runtime_error("cannot build the HTTPS server");
    m_server->set_keep_alive_max_count(1);
}

LoopbackHttpsServer::~LoopbackHttpsServer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop_cv.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void LoopbackHttpsServer::post(std::string const& path, Handler handler)
{
    m_server->Post(path, [this, handler = std::move(handler)](httplib::Request const& request, httplib::Response& response) {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(SeenRequest { request.method, request.path,
                { request.headers.begin(), request.headers.end() }, request.body, request.remote_port });
        }
        handler(request, response);
    });
}

void LoopbackHttpsServer::keep_connections_open() { m_server->set_keep_alive_max_count(100); }

void LoopbackHttpsServer::start()
{
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind the HTTPS server");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackHttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

std::vector<SeenRequest> LoopbackHttpsServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool LoopbackHttpsServer::wait_in_handler(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    return !m_stop_cv.wait_for(lock, duration, [this] { return m_stopping; });
}

SilentListener::SilentListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_fd, 16) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot open the silent listener");
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string SilentListener::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

} // namespace tavik::test
