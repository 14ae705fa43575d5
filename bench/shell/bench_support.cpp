#include "bench/shell/bench_support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "shared-signin/record.h"
#include "shared-signin/vault.h"


namespace tavik::bench {

namespace {
std::vector<pid_t> descendants(pid_t root);

// An exception nobody catches ends the run like a failure, started processes included.
[[maybe_unused]] auto const on_terminate = std::set_terminate([] { fail("ended by an uncaught exception"); });
}

void fail(std::string const& what)
{
    std::fprintf(stderr, "benchmark: %s\n", what.c_str());
    std::fflush(stderr);
    // Every process this run started goes too, found by parentage: the
    // programs measured with their web engine helpers, Xvfb, openbox and any
    // keyring daemons.
    auto started = descendants(::getpid());
    for (pid_t pid : started)
        ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        bool any = false;
        for (pid_t pid : started)
            any = any || ::kill(pid, 0) == 0;
        while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
        if (!any)
            break;
        std::this_thread::sleep_for(20ms);
    }
    for (pid_t pid : descendants(::getpid()))
        ::kill(pid, SIGKILL);
    for (pid_t pid : started)
        ::kill(pid, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
    std::error_code ec;
    fs::remove_all(e2e::sandbox().dir, ec);
    // Not std::exit: the service's thread still runs, and static destructors must not race it.
    std::_Exit(1);
}

int int_option(int argc, char** argv, std::string const& name, char const* env, int fallback)
{
    std::optional<std::string> text;
    if (char const* value = std::getenv(env))
        text = value;
    std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with(prefix))
            text = std::string(arg.substr(prefix.size()));
        else if (arg == "--help" || arg == "-h")
            fail("options: --" + name + "=N (or " + env + "), default " + std::to_string(fallback));
    }
    if (!text)
        return fallback;
    char* end = nullptr;
    long value = std::strtol(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != 0 || value <= 0 || value > 1'000'000)
        fail("--" + name + " wants a positive number, not '" + *text + "'");
    return static_cast<int>(value);
}

// ---------------------------------------------------------------- BenchService

struct BenchService::Impl {
    struct Page {
        std::string html;
        std::map<std::string, std::string> headers;
    };

    httplib::SSLServer server;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Page> pages;
    std::map<std::string, std::string> redirects;
    std::map<std::string, std::string> json_replies;
    std::map<std::string, Clock::time_point> first_gets;
    std::vector<std::string> gets;
    std::vector<Report> reports;

    Impl()
        : server(e2e::sandbox().server_cert.c_str(), e2e::sandbox().server_key.c_str())
    {
        // As a production server does: a reply's head and body, written
        // apart, must not wait for the client's delayed acknowledgement.
        server.set_tcp_nodelay(true);
        // One thread per connection while it stays open: several web
        // engines at once keep more connections open than the library's
        // default pool has threads, and a request would wait for one.
        server.new_task_queue = [] { return new httplib::ThreadPool(128); };
    }

    void get(httplib::Request const& req, httplib::Response& res)
    {
        auto at = Clock::now();
        std::lock_guard lock(mutex);
        first_gets.try_emplace(req.path, at);
        gets.push_back(req.target);
        if (auto to = redirects.find(req.path); to != redirects.end()) {
            res.set_redirect(to->second.empty() ? req.get_param_value("next") : to->second, 302);
            return;
        }
        auto it = pages.find(req.path);
        if (it == pages.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        for (auto const& [name, value] : it->second.headers)
            res.set_header(name.c_str(), value);
        res.set_content(it->second.html, "text/html; charset=utf-8");
    }

    void post(httplib::Request const& req, httplib::Response& res)
    {
        auto at = Clock::now();
        if (req.path != "/report") {
            std::lock_guard lock(mutex);
            auto it = json_replies.find(req.path);
            if (it == json_replies.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/json");
            return;
        }
        {
            std::lock_guard lock(mutex);
            reports.push_back({ nlohmann::json::parse(req.body, nullptr, false), at });
        }
        changed.notify_all();
        res.set_content("{}", "application/json");
    }
};

BenchService::BenchService()
    : m_impl(std::make_unique<Impl>())
{
    auto* impl = m_impl.get();
    impl->server.Get(".*", [impl](httplib::Request const& req, httplib::Response& res) { impl->get(req, res); });
    impl->server.Post(".*", [impl](httplib::Request const& req, httplib::Response& res) { impl->post(req, res); });
    if (!impl->server.bind_to_port("127.0.0.1", 443))
        fail("cannot listen on 127.0.0.1:443");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
}

BenchService::~BenchService()
{
    m_impl->server.stop();
    m_impl->thread.join();
}

void BenchService::page(std::string const& path, std::string html, std::map<std::string, std::string> headers)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->pages[path] = { std::move(html), std::move(headers) };
}

void BenchService::redirect(std::string const& path, std::string location)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->redirects[path] = std::move(location);
}

void BenchService::json_reply(std::string const& path, std::string body)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->json_replies[path] = std::move(body);
}

void BenchService::reset()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->first_gets.clear();
    m_impl->gets.clear();
    m_impl->reports.clear();
}

std::optional<Clock::time_point> BenchService::first_get(std::string const& path)
{
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->first_gets.find(path);
    if (it == m_impl->first_gets.end())
        return std::nullopt;
    return it->second;
}

std::optional<BenchService::Report> BenchService::wait_report(
    std::function<bool(nlohmann::json const&)> const& pred, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_impl->mutex);
    std::optional<Report> found;
    m_impl->changed.wait_for(lock, timeout, [&] {
        for (auto const& report : m_impl->reports) {
            if (pred(report.body)) {
                found = report;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::string> BenchService::gets()
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->gets;
}

std::optional<BenchService::Report> BenchService::wait_report(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_impl->mutex);
    if (!m_impl->changed.wait_for(lock, timeout, [&] { return !m_impl->reports.empty(); }))
        return std::nullopt;
    return m_impl->reports.front();
}

void serve_handoff(BenchService& service)
{
    std::string const token = "refresh-BENCH-0123456789";
    auto record = signin::shared_record_new("user-1", token);
    if (!record || !signin::vault_store(*signin::system_vault(), signin::vault_id(), signin::shared_record_to_json(*record)))
        fail("cannot store the shared record in the private keyring");
    service.json_reply("/api/auth/refresh", R"({"token":"access-BENCH-0123456789","refreshToken":")" + token + R"("})");
    service.json_reply("/api/sso/ticket", R"({"ticket":"ticket-BENCH-0123456789"})");
    service.redirect("/api/sso/session", "");
}

// --------------------------------------------------------------------- Program

namespace {

std::string read_proc_file(fs::path const& file)
{
    std::string text;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

std::vector<pid_t> descendants(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code ec;
    for (auto const& entry : fs::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Plain read(): a process may end while its file is read, and a
        // stream then throws.
        std::string text = read_proc_file(entry.path() / "stat");
        // The command name may hold spaces and brackets; the fields after it may not.
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> queue { root };
    while (!queue.empty()) {
        pid_t pid = queue.back();
        queue.pop_back();
        for (pid_t child : children[pid]) {
            found.push_back(child);
            queue.push_back(child);
        }
    }
    return found;
}

std::optional<double> field_mib(fs::path const& file, std::string_view field)
{
    std::istringstream in(read_proc_file(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field))
            return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
    }
    return std::nullopt;
}

} // namespace

fs::path minimal_window_executable() { return TAVIK_BENCH_MINIMAL_WINDOW; }

Program::Program(e2e::Display const& display, std::vector<std::string> argv,
    std::map<std::string, std::optional<std::string>> env)
{
    static std::atomic<int> counter = 0;
    auto root = e2e::sandbox().dir / ("program-" + std::to_string(++counter));
    for (auto const* sub : { "home", "run", "tmp" })
        fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all);
    m_err = root / "stderr";

    // The shell sets the two rendering switches for itself; the minimal
    // window renders the same way.
    std::map<std::string, std::optional<std::string>> all { { "DISPLAY", display.name() },
        { "HOME", (root / "home").string() }, { "XDG_RUNTIME_DIR", (root / "run").string() },
        { "TMPDIR", (root / "tmp").string() }, { "NO_AT_BRIDGE", "1" }, { "GDK_BACKEND", "x11" },
        { "TAVIK_SHARED_SIGNIN", "0" }, { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
        { "WEBKIT_DISABLE_COMPOSITING_MODE", "1" } };
    for (auto& [name, value] : env)
        all[name] = std::move(value);
    m_pid = e2e::spawn_in_group(argv, all, {}, m_err);
}

Program::~Program()
{
    // Web engine helpers may leave the group; they are found by parentage.
    auto helpers = descendants(m_pid);
    ::kill(-m_pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        int status = 0;
        ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (!ended)
            std::this_thread::sleep_for(20ms);
    }
    ::kill(-m_pid, SIGKILL);
    for (pid_t helper : helpers)
        ::kill(helper, SIGKILL);
    if (!ended) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string Program::err() const
{
    std::ifstream in(m_err);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Memory memory_of(pid_t pid)
{
    Memory memory;
    auto proc = [](pid_t p) { return fs::path("/proc") / std::to_string(p); };
    memory.ui_mib = field_mib(proc(pid) / "status", "VmRSS:").value_or(0);
    std::vector<pid_t> all { pid };
    auto more = descendants(pid);
    all.insert(all.end(), more.begin(), more.end());
    for (pid_t p : all) {
        auto rss = field_mib(proc(p) / "status", "VmRSS:");
        if (!rss)
            continue;
        memory.all_rss_mib += *rss;
        memory.all_pss_mib += field_mib(proc(p) / "smaps_rollup", "Pss:").value_or(0);
        ++memory.processes;
    }
    return memory;
}

std::string process_tree(pid_t pid)
{
    std::vector<pid_t> all { pid };
    auto more = descendants(pid);
    all.insert(all.end(), more.begin(), more.end());
    std::string text;
    long ticks = ::sysconf(_SC_CLK_TCK);
    for (pid_t p : all) {
        std::string stat = read_proc_file(fs::path("/proc") / std::to_string(p) / "stat");
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // After the name: state, then 10 more fields, then utime and stime.
        std::istringstream rest(stat.substr(close + 2));
        std::vector<std::string> fields;
        std::string field;
        while (fields.size() < 14 && rest >> field)
            fields.push_back(field);
        if (fields.size() < 14)
            continue;
        double cpu_ms = (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / static_cast<double>(ticks);
        text += "  " + std::to_string(p) + " " + stat.substr(open + 1, close - open - 1) + " " + fields[0] + " cpu "
            + std::to_string(static_cast<long>(cpu_ms)) + " ms\n";
    }
    return text;
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

} // namespace tavik::bench
