#include "tests/e2e/harness.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include "build_settings.h"
#include "tests/e2e/x_iconify.h"
#include "tests/support/test_ca.h"

extern char** environ;

namespace tavik::e2e {

namespace {

Sandbox g_sandbox;

[[noreturn]] void die(std::string const& what)
{
    std::fprintf(stderr, "e2e harness: %s\n", what.c_str());
    std::exit(2);
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(fs::path const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Spawned {
    pid_t pid { -1 };
};

// Starts a process in a process group of its own. `extra_fd` is passed on
// as descriptor 3 when set.
pid_t spawn(std::vector<std::string> const& argv, std::vector<std::string> const& env, fs::path const& out,
    fs::path const& err, int extra_fd = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (extra_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    // Started as from a desktop launcher: nothing of the test runner's open
    // (ctest's log, the server's sockets), every signal at its default.
    posix_spawn_file_actions_addclosefrom_np(&actions, extra_fd >= 0 ? 4 : 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        die("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

std::vector<std::string> current_env(std::map<std::string, std::optional<std::string>> const& changes)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto const& [name, value] : changes) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> env;
    for (auto const& [name, value] : vars)
        env.push_back(name + "=" + value);
    return env;
}

int run_quiet(std::vector<std::string> const& argv, std::map<std::string, std::optional<std::string>> env = {})
{
    pid_t pid = spawn(argv, current_env(env), {}, {});
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `pid` has ended; it stays unreaped, so its pid (the group's id) is not given to another process.
bool has_ended(pid_t pid)
{
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reaps an ended or killed leader; its exit status.
int reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

// Ends a process group: TERM, then KILL after a grace period; reaps the leader only after the
// last signal, since pids here come round again within a minute.
void end_group(pid_t pid, bool& ended)
{
    if (pid <= 0 || ended)
        return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100 && !has_ended(pid); ++i)
        std::this_thread::sleep_for(20ms);
    ::kill(-pid, SIGKILL);
    (void)reap(pid);
    ended = true;
}

std::vector<std::string> hosts()
{
    std::string maker(settings::maker_domain);
    return { std::string(settings::service_host), std::string(settings::sibling_host), maker, "sub." + maker,
        "deep.sub." + maker, "evil" + maker, "other.example" };
}

} // namespace

Sandbox const& sandbox() { return g_sandbox; }

pid_t spawn_in_group(std::vector<std::string> const& argv,
    std::map<std::string, std::optional<std::string>> const& env, fs::path const& out, fs::path const& err)
{
    return spawn(argv, current_env(env), out, err);
}

std::string service_host() { return std::string(settings::service_host); }
std::string sibling_host() { return std::string(settings::sibling_host); }
std::string maker_domain() { return std::string(settings::maker_domain); }
std::string app_identifier() { return std::string(settings::app_identifier); }
std::string panel_url() { return "https://" + service_host() + "/app/graph?standalone=1&sv=1.0.0.13"; }

fs::path shell_executable() { return TAVIK_E2E_SHELL; }
fs::path test_anchors_shell_executable() { return TAVIK_E2E_TEST_ANCHORS_SHELL; }
fs::path artifacts_dir() { return TAVIK_E2E_ARTIFACTS; }

void prepare_sandbox()
{
    char scratch[] = "/tmp/tavik-e2e-XXXXXX";
    if (!::mkdtemp(scratch))
        die("mkdtemp failed");
    g_sandbox.dir = scratch;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_sandbox.dir, ec);
    });

    // Without a second address getaddrinfo's AI_ADDRCONFIG hides IPv4.
    if (run_quiet({ "ip", "link", "set", "lo", "up" }) != 0
        || run_quiet({ "ip", "addr", "add", "127.0.0.2/8", "dev", "lo" }) != 0)
        die("cannot set up the loopback device (is this a private network namespace?)");

    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die(std::string("cannot make mounts private: ") + std::strerror(errno));

    // X servers of this process only: their sockets in a folder of our own
    // (the abstract ones are private to the network namespace already).
    ::mkdir("/tmp/.X11-unix", 01777);
    if (::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") != 0)
        die(std::string("cannot mount a private X socket folder: ") + std::strerror(errno));

    std::string hosts_text = "127.0.0.1 localhost\n::1 localhost\n";
    for (auto const& h : hosts())
        hosts_text += "127.0.0.1 " + h + "\n";
    auto hosts_file = g_sandbox.dir / "hosts";
    write_file(hosts_file, hosts_text);
    if (::mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        die(std::string("cannot bind the hosts file: ") + std::strerror(errno));

    // A test CA and a server certificate for every host.
    auto names = hosts();
    names.push_back("*." + maker_domain());
    static test::TestCa const ca(g_sandbox.dir, names);
    g_sandbox.ca_cert = ca.ca_path();
    g_sandbox.server_cert = ca.cert_path();
    g_sandbox.server_key = ca.key_path();

    // System roots plus the test CA; WebKit (GnuTLS) and libcurl read this file.
    auto bundle = g_sandbox.dir / "ca-bundle.crt";
    write_file(bundle, read_file("/etc/ssl/certs/ca-certificates.crt") + "\n" + read_file(g_sandbox.ca_cert));
    if (::mount(bundle.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) != 0)
        die(std::string("cannot bind the CA bundle: ") + std::strerror(errno));
}

void enter_sandbox(int argc, char** argv)
{
    if (std::getenv("TAVIK_E2E_INSIDE")) {
        prepare_sandbox();
        return;
    }
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        die("cannot find this program's path");
    self[n] = 0;
    std::vector<char*> args { const_cast<char*>("unshare") };
    if (::geteuid() != 0)
        args.push_back(const_cast<char*>("-r"));
    for (char const* a : { "--net", "--mount", "--" })
        args.push_back(const_cast<char*>(a));
    args.push_back(self);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::setenv("TAVIK_E2E_INSIDE", "1", 1);
    ::execvp("unshare", args.data());
    die(std::string("cannot run unshare: ") + std::strerror(errno));
}

// ---------------------------------------------------------------- FakeService

struct FakeService::Impl {
    httplib::SSLServer server;
    httplib::SSLServer other_port;
    httplib::Server plain;
    std::thread thread;
    std::thread other_thread;
    std::thread plain_thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Request> requests;
    std::vector<nlohmann::json> reports;
    std::map<std::string, Handler> routes;
    std::map<std::string, std::map<std::string, std::string>> headers;

    // A listener that closes what it accepts.
    struct Dropper {
        int fd { -1 };
        std::atomic<bool> stop { false };
        std::thread thread;
    };
    std::map<int, std::unique_ptr<Dropper>> droppers;
    std::size_t dropped { 0 };
    std::vector<std::unique_ptr<httplib::SSLServer>> extra;
    std::vector<std::thread> extra_threads;

    void end_dropper(int port)
    {
        auto it = droppers.find(port);
        if (it == droppers.end())
            return;
        it->second->stop = true;
        it->second->thread.join();
        ::close(it->second->fd);
        droppers.erase(it);
    }

    Impl()
        : server(sandbox().server_cert.c_str(), sandbox().server_key.c_str())
        , other_port(sandbox().server_cert.c_str(), sandbox().server_key.c_str())
    {
    }

    void record(httplib::Request const& req)
    {
        Request r { req.method, req.target, {}, req.body };
        for (auto const& [k, v] : req.headers)
            r.headers[k] = v;
        std::lock_guard lock(mutex);
        requests.push_back(std::move(r));
        changed.notify_all();
    }

    void handle(httplib::Request const& req, httplib::Response& res)
    {
        record(req);
        if (req.method == "POST" && req.path == "/report") {
            auto parsed = nlohmann::json::parse(req.body, nullptr, false);
            {
                std::lock_guard lock(mutex);
                reports.push_back(parsed);
            }
            changed.notify_all();
            res.set_content("{}", "application/json");
            return;
        }
        Handler handler;
        std::map<std::string, std::string> added;
        {
            std::lock_guard lock(mutex);
            auto it = routes.find(req.path);
            if (it != routes.end())
                handler = it->second;
            if (auto h = headers.find(req.path); h != headers.end())
                added = h->second;
        }
        if (!handler) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        Request r { req.method, req.target, {}, req.body };
        for (auto const& [k, v] : req.headers)
            r.headers[k] = v;
        int status = 200;
        std::string body, type = "text/html; charset=utf-8";
        handler(r, status, body, type);
        for (auto const& [name, value] : added)
            res.set_header(name, value);
        res.status = status;
        res.set_content(body, type.c_str());
    }
};

FakeService::FakeService()
    : m_impl(std::make_unique<Impl>())
{
    auto* impl = m_impl.get();
    auto handler = [impl](httplib::Request const& req, httplib::Response& res) { impl->handle(req, res); };
    for (httplib::Server* server : { static_cast<httplib::Server*>(&impl->server),
             static_cast<httplib::Server*>(&impl->other_port), &impl->plain }) {
        server->Get(".*", handler);
        server->Post(".*", handler);
    }
    if (!impl->server.bind_to_port("127.0.0.1", 443) || !impl->other_port.bind_to_port("127.0.0.1", 8443)
        || !impl->plain.bind_to_port("127.0.0.1", 80))
        die("cannot listen on 127.0.0.1:443, :8443 and :80");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    impl->other_thread = std::thread([impl] { impl->other_port.listen_after_bind(); });
    impl->plain_thread = std::thread([impl] { impl->plain.listen_after_bind(); });
}

FakeService::~FakeService()
{
    while (!m_impl->droppers.empty())
        m_impl->end_dropper(m_impl->droppers.begin()->first);
    for (auto& server : m_impl->extra)
        server->stop();
    for (auto& thread : m_impl->extra_threads)
        thread.join();
    m_impl->server.stop();
    m_impl->other_port.stop();
    m_impl->plain.stop();
    m_impl->thread.join();
    m_impl->other_thread.join();
    m_impl->plain_thread.join();
}

void FakeService::page(std::string const& path, std::string html)
{
    route(path, [html = std::move(html)](Request const&, int&, std::string& body, std::string&) { body = html; });
}

void FakeService::route(std::string const& path, Handler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[path] = std::move(handler);
}

void FakeService::header(std::string const& path, std::string const& name, std::string const& value)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->headers[path][name] = value;
}

std::vector<nlohmann::json> FakeService::reports()
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->reports;
}

std::vector<Request> FakeService::requests()
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::optional<nlohmann::json> FakeService::wait_report(std::function<bool(nlohmann::json const&)> pred,
    std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_impl->mutex);
    std::optional<nlohmann::json> found;
    m_impl->changed.wait_for(lock, timeout, [&] {
        for (auto const& r : m_impl->reports) {
            if (pred(r)) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool FakeService::wait_reports(std::function<bool(std::vector<nlohmann::json> const&)> pred,
    std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return pred(m_impl->reports); });
}

bool FakeService::wait_request(std::function<bool(Request const&)> pred, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] {
        for (auto const& r : m_impl->requests) {
            if (pred(r))
                return true;
        }
        return false;
    });
}

void FakeService::drop_connections(int port)
{
    auto dropper = std::make_unique<Impl::Dropper>();
    dropper->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(dropper->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(0x7F000001);
    if (dropper->fd < 0 || ::bind(dropper->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(dropper->fd, 16) != 0)
        die("cannot listen on 127.0.0.1:" + std::to_string(port));
    auto* impl = m_impl.get();
    auto* d = dropper.get();
    dropper->thread = std::thread([impl, d] {
        while (!d->stop) {
            pollfd p { d->fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int client = ::accept4(d->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ::close(client);
            std::lock_guard lock(impl->mutex);
            ++impl->dropped;
            impl->changed.notify_all();
        }
    });
    m_impl->droppers[port] = std::move(dropper);
}

bool FakeService::wait_dropped(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->dropped >= count; });
}

void FakeService::serve_on(int port)
{
    m_impl->end_dropper(port);
    auto server = std::make_unique<httplib::SSLServer>(sandbox().server_cert.c_str(), sandbox().server_key.c_str());
    auto* impl = m_impl.get();
    auto handler = [impl](httplib::Request const& req, httplib::Response& res) { impl->handle(req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    if (!server->bind_to_port("127.0.0.1", port))
        die("cannot listen on 127.0.0.1:" + std::to_string(port));
    auto* raw = server.get();
    m_impl->extra.push_back(std::move(server));
    m_impl->extra_threads.emplace_back([raw] { raw->listen_after_bind(); });
    // Serving when this returns, and stop() at the end finds it running.
    while (!raw->is_running())
        std::this_thread::sleep_for(1ms);
}

// -------------------------------------------------------------------- Display

Display::Display()
{
    // Lock files of X servers live in the shared /tmp, so every test process
    // takes display numbers of its own: its pid picks the first one tried.
    auto log = sandbox().dir / "xvfb.log";
    for (int attempt = 0; attempt < 8 && m_name.empty(); ++attempt) {
        int number = 1000 + (static_cast<int>(::getpid()) * 8 + attempt) % 30000;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            die("pipe failed");
        m_xvfb = spawn({ "Xvfb", ":" + std::to_string(number), "-displayfd", "3", "-screen", "0", "1600x1000x24",
                           "-nolisten", "tcp" },
            current_env({}), {}, log, fds[1]);
        ::close(fds[1]);
        std::string ready;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            ready += c;
        ::close(fds[0]);
        if (!ready.empty()) {
            m_name = ":" + ready;
            break;
        }
        bool ended = false;
        end_group(m_xvfb, ended);
        m_xvfb = -1;
    }
    if (m_name.empty())
        die("Xvfb did not start: " + read_file(log));
    // With --debug its log names the signal when it ends by one (it then exits 1 without a word).
    m_wm = spawn({ "openbox", "--sm-disable", "--debug" }, current_env({ { "DISPLAY", m_name } }), {},
        sandbox().dir / ("openbox" + m_name + ".log"));
    // The window manager is ready once it has announced itself on the root window.
    for (int i = 0; i < 250; ++i) {
        if (run_quiet({ "sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window" },
                { { "DISPLAY", m_name } })
            == 0)
            return;
        std::this_thread::sleep_for(20ms);
    }
    die("openbox did not start");
}

Display::~Display()
{
    bool wm_ended = false, x_ended = false;
    end_group(m_wm, wm_ended);
    end_group(m_xvfb, x_ended);
}

void Display::screenshot(std::string const& file_name) const
{
    std::error_code ec;
    fs::create_directories(artifacts_dir(), ec);
    (void)run_quiet({ "import", "-window", "root", (artifacts_dir() / file_name).string() }, { { "DISPLAY", m_name } });
}

std::string Display::x_query(std::vector<std::string> const& argv) const
{
    static int counter = 0;
    auto out = sandbox().dir / ("xquery-" + std::to_string(++counter));
    pid_t pid = spawn(argv, current_env({ { "DISPLAY", m_name } }), out, {});
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    std::string text = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? read_file(out) : std::string();
    std::error_code ec;
    fs::remove(out, ec);
    return text;
}

std::string Display::window_manager_state() const
{
    int status = 0;
    pid_t done = ::waitid(P_PID, static_cast<id_t>(m_wm), nullptr, WEXITED | WNOHANG | WNOWAIT) == 0 ? 0 : -1;
    siginfo_t info {};
    std::string state = "running";
    if (done == 0 && ::waitid(P_PID, static_cast<id_t>(m_wm), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_wm)
        state = info.si_code == CLD_EXITED ? "exited " + std::to_string(info.si_status)
                                           : "killed by signal " + std::to_string(info.si_status);
    (void)status;
    return state + "; " + read_file(sandbox().dir / ("openbox" + m_name + ".log"));
}

std::string Display::client_window(std::string const& title) const
{
    // Client windows by their UTF-8 title, as the window manager lists them.
    std::string clients = x_query({ "xprop", "-root", "_NET_CLIENT_LIST" });
    std::size_t at = 0;
    while ((at = clients.find("0x", at)) != std::string::npos) {
        auto end = clients.find_first_of(", \n", at);
        std::string id = clients.substr(at, end - at);
        at = end;
        if (x_query({ "xprop", "-id", id, "_NET_WM_NAME" }).find("\"" + title + "\"") != std::string::npos)
            return id;
    }
    return "";
}

std::string Display::window_property(std::string const& title, std::string const& property) const
{
    auto id = client_window(title);
    return id.empty() ? std::string() : x_query({ "xprop", "-id", id, property });
}

std::string Display::copied_text(std::string const& title) const
{
    // The window manager's client, or else the mapped window of that name
    // (under heavy load the manager may not have taken the window yet).
    auto id = client_window(title);
    if (id.empty()) {
        // A UTF-8 locale, so that a title outside ASCII matches.
        auto found = x_query({ "env", "LC_ALL=C.UTF-8", "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" });
        id = found.substr(0, found.find('\n'));
    }
    if (id.empty())
        return "";
    // Keyboard focus set directly too, so the keys reach the window without
    // the window manager.
    (void)run_quiet({ "timeout", "5", "xdotool", "windowactivate", id }, { { "DISPLAY", m_name } });
    (void)run_quiet({ "timeout", "5", "xdotool", "windowfocus", "--sync", id }, { { "DISPLAY", m_name } });
    (void)run_quiet({ "timeout", "5", "xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c" }, { { "DISPLAY", m_name } });
    // The copy is served by the window's owner once it has taken the selection.
    for (int i = 0; i < 10; ++i) {
        auto text = x_query({ "timeout", "5", "xclip", "-o", "-selection", "clipboard" });
        if (!text.empty())
            return text;
        std::this_thread::sleep_for(100ms);
    }
    return "";
}

bool Display::is_active(std::string const& title) const
{
    auto id = client_window(title);
    auto active = x_query({ "xprop", "-root", "_NET_ACTIVE_WINDOW" });
    auto at = active.find("0x");
    return !id.empty() && at != std::string::npos
        && std::stoul(active.substr(at), nullptr, 16) == std::stoul(id, nullptr, 16);
}

std::string Display::wait_client_window(std::string const& title) const
{
    // The page may be up before the window manager has taken its window.
    auto const until = std::chrono::steady_clock::now() + 20s;
    auto id = client_window(title);
    while (id.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        id = client_window(title);
    }
    return id;
}

bool Display::iconify(std::string const& title) const
{
    auto id = wait_client_window(title);
    if (id.empty())
        return false;
    return x_iconify(m_name, std::stoul(id, nullptr, 16));
}

bool Display::activate(std::string const& title) const
{
    auto id = wait_client_window(title);
    if (id.empty())
        return false;
    return run_quiet({ "xdotool", "windowactivate", "--sync", id }, { { "DISPLAY", m_name } }) == 0;
}

// ---------------------------------------------------------------------- Shell

Shell::Shell(Display const& display, std::vector<std::string> args,
    std::map<std::string, std::optional<std::string>> env, fs::path const& executable)
{
    static int counter = 0;
    auto root = sandbox().dir / ("shell-" + std::to_string(++counter));
    m_home = root / "home";
    fs::create_directories(m_home);
    fs::create_directories(root / "run");
    fs::create_directories(root / "tmp");
    fs::permissions(root / "run", fs::perms::owner_all);
    m_out = root / "stdout";
    m_err = root / "stderr";

    std::map<std::string, std::optional<std::string>> vars {
        { "DISPLAY", display.name() },
        { "HOME", m_home.string() },
        { "XDG_RUNTIME_DIR", (root / "run").string() },
        { "TMPDIR", (root / "tmp").string() },
        { "NO_AT_BRIDGE", "1" },
        { "GDK_BACKEND", "x11" },
        { "WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt },
        { "WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt },
        { "TAVIK_SHARED_SIGNIN", "0" },
    };
    for (auto const& [k, v] : env)
        vars[k] = v;
    std::vector<std::string> argv { executable.string() };
    argv.insert(argv.end(), args.begin(), args.end());
    m_pid = spawn(argv, current_env(vars), m_out, m_err);
}

Shell::~Shell() { end_group(m_pid, m_ended); }

std::string Shell::out() const { return read_file(m_out); }
std::string Shell::err() const { return read_file(m_err); }

std::optional<int> Shell::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_ended(m_pid)) {
            ::kill(-m_pid, SIGKILL);
            int status = reap(m_pid);
            m_ended = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::string persian_title()
{
    return "\u067e\u0627\u06cc\u06af\u0627\u0647\u200c\u062f\u0627\u062f\u0647\u0654 \u06af\u0631\u0627\u0641";
}

std::map<std::string, std::optional<std::string>> persian_locale()
{
    return { { "LANG", "fa_IR.UTF-8" }, { "LANGUAGE", std::nullopt }, { "LC_ALL", std::nullopt },
        { "LC_MESSAGES", std::nullopt } };
}

std::string report_page(std::string const& script, std::string const& head)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><script>\n"
           "function report(o){return fetch('/report',{method:'POST',headers:{'Content-Type':'application/json'},"
           "body:JSON.stringify(o)});}\n"
           "</script>"
        + head + "</head><body><script>\n" + script + "\n</script></body></html>";
}

} // namespace tavik::e2e
