#pragma once

// End-to-end harness: a private network and mount namespace with the
// service hosts on loopback, a test CA, a fake HTTPS service, a display with
// a window manager, and the shell as a real process.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The per-process sandbox, set up once by the test main inside the
// namespace: hosts file, CA bundle and loopback addresses.
struct Sandbox {
    fs::path dir;       // scratch folder of this test process
    fs::path ca_cert;   // the test CA
    fs::path server_cert; // for the service, sibling and maker hosts
    fs::path server_key;
};
Sandbox const& sandbox();

// Prepares the namespace; called by main before any thread exists.
void prepare_sandbox();

// From main, before any thread exists: re-runs this program under
// `unshare --net --mount` (`unshare -r` when not root), and inside it
// prepares the sandbox and returns.
void enter_sandbox(int argc, char** argv);

struct Request {
    std::string method;
    std::string path; // with the query
    std::map<std::string, std::string> headers;
    std::string body;
};

// The fake platform service on 127.0.0.1: HTTPS on 443 and 8443, plain HTTP on 80.
class FakeService {
public:
    using Handler = std::function<void(Request const&, int& status, std::string& body, std::string& type)>;

    FakeService();
    ~FakeService();

    // Serves `html` for GET requests of `path` (without query).
    void page(std::string const& path, std::string html);
    // Any method; a handler of its own.
    void route(std::string const& path, Handler handler);
    // Adds a response header to what `path` answers.
    void header(std::string const& path, std::string const& name, std::string const& value);

    // Every POST /report body, parsed.
    [[nodiscard]] std::vector<nlohmann::json> reports();
    // Waits until a report satisfies `pred`; returns it.
    [[nodiscard]] std::optional<nlohmann::json> wait_report(std::function<bool(nlohmann::json const&)> pred,
        std::chrono::milliseconds timeout = 20s);
    [[nodiscard]] std::vector<Request> requests();
    [[nodiscard]] bool wait_request(std::function<bool(Request const&)> pred, std::chrono::milliseconds timeout = 20s);

    // Accepts connections on 127.0.0.1:`port` and closes each at once, so
    // every load from there fails.
    void drop_connections(int port);
    // Waits until `count` connections have been dropped.
    [[nodiscard]] bool wait_dropped(std::size_t count, std::chrono::milliseconds timeout = 20s);
    // Stops dropping on `port` and serves HTTPS there like on 443.
    void serve_on(int port);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Xvfb with openbox on a free display.
class Display {
public:
    Display();
    ~Display();
    [[nodiscard]] std::string const& name() const { return m_name; }
    // Saves a screenshot of the whole screen as an artifact.
    void screenshot(std::string const& file_name) const;
    // What xprop prints of a property of the client window with that title,
    // or "" when there is none.
    [[nodiscard]] std::string window_property(std::string const& title, std::string const& property) const;
    // Asks the window manager to minimise the client window with that title,
    // as the user's minimise button does; false when there is none.
    bool iconify(std::string const& title) const;
    // Asks the window manager to give the client window with that title the focus, as the
    // user's click does, and waits until it has; false when there is none.
    bool activate(std::string const& title) const;
    // The text a user copies from the window with that title: the window is
    // activated, then Ctrl+A and Ctrl+C are typed; "" when nothing was copied.
    [[nodiscard]] std::string copied_text(std::string const& title) const;
    // Whether the window manager names the client window with that title as
    // the active one.
    [[nodiscard]] bool is_active(std::string const& title) const;
    // The id ("0x…") of the client window with that title, or "".
    [[nodiscard]] std::string client_window(std::string const& title) const;
    // Whether the window manager still runs, and what it wrote on standard error.
    [[nodiscard]] std::string window_manager_state() const;
    // What an X tool (xprop, xwininfo, …) prints on this display; "" when it fails.
    [[nodiscard]] std::string x_query(std::vector<std::string> const& argv) const;

private:
    std::string m_name;
    int m_xvfb { -1 };
    int m_wm { -1 };
};

// Absolute build-tree paths.
fs::path shell_executable();
// The shell whose updater trusts the CA bundle and the keyring named in
// TAVIK_TEST_UPDATE_CA and TAVIK_TEST_UPDATE_KEYRING.
fs::path test_anchors_shell_executable();
fs::path artifacts_dir();

// The shell as a process of its own, with a private HOME, XDG_RUNTIME_DIR
// and TMPDIR. Killed with its whole process group at the end.
class Shell {
public:
    Shell(Display const& display, std::vector<std::string> args = {},
        std::map<std::string, std::optional<std::string>> env = {}, fs::path const& executable = shell_executable());
    ~Shell();

    [[nodiscard]] std::string out() const;
    [[nodiscard]] std::string err() const;
    [[nodiscard]] fs::path const& home() const { return m_home; }
    // Waits for the process to end; nullopt on timeout.
    [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds timeout);
    [[nodiscard]] int pid() const { return m_pid; }

private:
    int m_pid { -1 };
    bool m_ended { false };
    fs::path m_home;
    fs::path m_out;
    fs::path m_err;
};

// Starts `argv` in a process group of its own with standard input from
// /dev/null, output and errors into the files given ("" for /dev/null), and
// the current environment changed by `env` (nullopt unsets a variable).
pid_t spawn_in_group(std::vector<std::string> const& argv,
    std::map<std::string, std::optional<std::string>> const& env, fs::path const& out = {}, fs::path const& err = {});


// A page that posts what it saw to /report, with `script` as its body script.
std::string report_page(std::string const& script, std::string const& head = "");

// The window title under a Persian locale, and the environment of such a locale.
std::string persian_title();
std::map<std::string, std::optional<std::string>> persian_locale();

// The service's hosts, from the build settings.
std::string service_host();
std::string sibling_host();
std::string maker_domain();
std::string app_identifier();
std::string panel_url();

} // namespace tavik::e2e
