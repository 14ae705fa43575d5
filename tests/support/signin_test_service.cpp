// The sign-in service for tests that run elsewhere than this process (the Windows build's
// tests under wine): HTTPS on loopback with a test CA of its own, started in the background.
//   signin-test-service start DIR   serves, writes DIR/origin, DIR/ca.pem, DIR/untrusted_origin
//                                   (a second server whose CA nobody trusts), DIR/silent_origin
//                                   (a port that never answers) and DIR/pid, then returns
//   signin-test-service stop DIR    ends the server started on DIR
// The first path segment picks the answer to any POST below it: "s<code>" that status, "notjson",
// "array", "types" (wrong key types), "slowhead" (the head after 12 s), "trickle" (a space every
// 250 ms for 12 s before the body), "steady" (ten spaces 100 ms apart), anything else a reply
// that serves all four calls. POST /log answers what was seen so far, as JSON.
#include "tests/support/https_server.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using tavik::test::LoopbackHttpsServer;
namespace fs = std::filesystem;

namespace {

std::string const full_reply = R"({"token":"a","refreshToken":"b","ticket":"TICKET-0123456789abcdef",)"
                               R"("user":{"id":"u-1","token":"t","refreshToken":"r"}})";

void answer(LoopbackHttpsServer& server, std::string const& kind, httplib::Response& response)
{
    std::smatch status;
    static std::regex const status_kind("s([0-9]{3})");
    if (std::regex_match(kind, status, status_kind)) {
        response.status = std::stoi(status[1]);
        if (response.status == 302)
            response.set_header("Location", "/elsewhere");
        else if (response.status == 500)
            response.set_content(R"({"token":"a","refreshToken":"b"})", "application/json");
        else if (response.status != 204)
            response.set_content("<html>no</html>", "text/html");
    } else if (kind == "notjson") {
        response.set_content("{token", "application/json");
    } else if (kind == "array") {
        response.set_content("[]", "application/json");
    } else if (kind == "types") {
        response.set_content(R"({"token":1,"refreshToken":null,"ticket":7,"user":"x"})", "application/json");
    } else if (kind == "slowhead") {
        server.wait_in_handler(12s);
        response.set_content(full_reply, "application/json");
    } else if (kind == "trickle" || kind == "steady") {
        auto pause = kind == "trickle" ? 250ms : 100ms;
        std::size_t spaces = kind == "trickle" ? 48 : 10;
        response.set_chunked_content_provider("application/json",
            [&server, pause, spaces](std::size_t offset, httplib::DataSink& sink) {
                if (!server.wait_in_handler(pause))
                    return false;
                if (offset < spaces) {
                    sink.write(" ", 1);
                } else {
                    sink.write(full_reply.data(), full_reply.size());
                    sink.done();
                }
                return true;
            });
    } else {
        response.set_content(full_reply, "application/json");
    }
}

void write_file(fs::path const& path, std::string const& text) { std::ofstream(path) << text; }

// Wine's certificate check matches host names only, not the address in the certificate.
std::string by_name(std::string origin)
{
    return origin.replace(origin.find("127.0.0.1"), 9, "localhost");
}

int serve(fs::path const& dir)
{
    LoopbackHttpsServer server;
    LoopbackHttpsServer untrusted;
    tavik::test::SilentListener silent;
    server.post("/log", [&server](httplib::Request const&, httplib::Response& response) {
        auto seen = nlohmann::json::array();
        for (auto const& request : server.requests()) {
            if (request.path == "/log")
                continue;
            seen.push_back({ { "path", request.path }, { "body", request.body },
                { "content_type", request.header("Content-Type") }, { "user_agent", request.header("User-Agent") },
                { "authorization", request.header("Authorization") }, { "expect", request.has_header("Expect") } });
        }
        response.set_content(seen.dump(), "application/json");
    });
    server.post(R"(/([A-Za-z0-9-]+)/.*)", [&server](httplib::Request const& request, httplib::Response& response) {
        answer(server, request.matches[1], response);
    });
    untrusted.post(R"(/.*)", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(full_reply, "application/json");
    });
    server.start();
    untrusted.start();
    fs::copy_file(server.ca_path(), dir / "ca.pem", fs::copy_options::overwrite_existing);
    write_file(dir / "untrusted_origin", by_name(untrusted.origin()));
    write_file(dir / "silent_origin", silent.origin());
    write_file(dir / "pid", std::to_string(::getpid()));
    // Written last: the starter waits for it.
    write_file(dir / "origin.tmp", by_name(server.origin()));
    fs::rename(dir / "origin.tmp", dir / "origin");

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: signin-test-service start|stop DIR\n";
        return 2;
    }
    std::string mode = argv[1];
    fs::path dir = argv[2];
    if (mode == "stop") {
        std::ifstream file(dir / "pid");
        pid_t pid = 0;
        if (file >> pid && pid > 0)
            ::kill(pid, SIGTERM);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return 0;
    }
    if (mode != "start")
        return 2;
    fs::remove_all(dir);
    fs::create_directories(dir);
    pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        ::setsid();
        // Detached from the starter's streams, so the caller does not wait for them to close.
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::_Exit(serve(dir));
    }
    for (int i = 0; i < 300; ++i) {
        if (fs::exists(dir / "origin"))
            return 0;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return 1;
        std::this_thread::sleep_for(50ms);
    }
    return 1;
}
