#pragma once

#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik::test {

// What the server saw of one request.
struct SeenRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    int remote_port { -1 }; // the client's end of the connection

    [[nodiscard]] std::string header(std::string const& name) const;
    [[nodiscard]] bool has_header(std::string const& name) const;
};

// An HTTPS server on 127.0.0.1 with a certificate of its own test CA. Routes are cpp-httplib's;
// every request is recorded before its handler runs.
class LoopbackHttpsServer {
public:
    LoopbackHttpsServer();
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(LoopbackHttpsServer const&) = delete;
    LoopbackHttpsServer& operator=(LoopbackHttpsServer const&) = delete;

    using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;
    void post(std::string const& path, Handler handler);

    // Keeps a connection open for further requests; by default each one
    // carries one request. Before start().
    void keep_connections_open();

    // Starts serving; routes must be in place first.
    void start();

    [[nodiscard]] std::string origin() const; // "https://127.0.0.1:PORT"
    [[nodiscard]] std::filesystem::path ca_path() const { return m_ca.ca_path(); }
    [[nodiscard]] std::vector<SeenRequest> requests() const;

    // Sleeps up to `duration` inside a handler; returns early (false) when the server stops.
    bool wait_in_handler(std::chrono::milliseconds duration);

private:
    TempDir m_dir;
    TestCa m_ca;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port { 0 };
    mutable std::mutex m_mutex;
    std::condition_variable m_stop_cv;
    bool m_stopping { false };
    std::vector<SeenRequest> m_requests;
};

// A TCP listener on 127.0.0.1 that never accepts: connections complete in the kernel and then
// hear nothing, not even a TLS handshake.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(SilentListener const&) = delete;
    SilentListener& operator=(SilentListener const&) = delete;
    [[nodiscard]] std::string origin() const;

private:
    int m_fd { -1 };
    int m_port { 0 };
};

} // namespace tavik::test
