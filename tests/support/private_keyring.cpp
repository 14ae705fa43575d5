#include "tests/support/private_keyring.h"

#include "tests/support/process.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavik::test {
namespace {

std::string random_password()
{
    std::array<unsigned char, 16> bytes {};
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text.push_back(hex[byte >> 4]);
        text.push_back(hex[byte & 15]);
    }
    return text;
}

int spawn(std::vector<std::string> argv, std::vector<std::string> env, posix_spawn_file_actions_t* actions)
{
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), envp.data());
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

bool name_has_owner(std::string const& address, char const* name)
{
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
            | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool owned = false;
    if (reply) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return owned;
}

} // namespace

PrivateKeyring::PrivateKeyring(Secrets secrets)
{
    auto root = m_dir.path();
    std::filesystem::create_directories(root / "home/.local/share");
    std::filesystem::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
    start_bus();
    if (secrets == Secrets::Served) {
        try {
            start_keyring();
        } catch (...) {
            stop_process(m_bus_pid);
            throw;
        }
    }
}

PrivateKeyring::~PrivateKeyring()
{
    if (m_used_here) {
        // Let go of this process's connection before the bus goes, so that the next user of
        // the session bus in this process connects afresh.
        secret_service_disconnect();
    }
    stop_process(m_keyring_pid);
    stop_process(m_bus_pid);
}

std::map<std::string, std::optional<std::string>> PrivateKeyring::env() const
{
    auto root = m_dir.path();
    return {
        { "DBUS_SESSION_BUS_ADDRESS", m_address },
        { "HOME", (root / "home").string() },
        { "XDG_DATA_HOME", (root / "home/.local/share").string() },
        { "XDG_RUNTIME_DIR", (root / "run").string() },
    };
}

void PrivateKeyring::use_in_this_process()
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    // GIO ends a process whose session bus closes; this bus closes at the end of the fixture.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
    m_used_here = true;
}

namespace {

ProcessResult gdbus(std::map<std::string, std::optional<std::string>> env, std::vector<std::string> args)
{
    std::vector<std::string> argv { "/usr/bin/gdbus", "call", "--session" };
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = std::move(env);
    options.timeout = std::chrono::seconds(20);
    return run_process(argv, options);
}

} // namespace

bool PrivateKeyring::lock_refusing_unlock()
{
    auto prompts_fail = gdbus(env(), { "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.UpdateActivationEnvironment",
        "{'DISPLAY': ':65000', 'GDK_BACKEND': 'x11', 'WAYLAND_DISPLAY': ''}" });
    auto locked = gdbus(env(), { "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
        "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']" });
    return prompts_fail.exit_code == 0 && locked.exit_code == 0
        && locked.out.find("/org/freedesktop/secrets/collection/login") != std::string::npos;
}

int PrivateKeyring::count_items(std::string const& service, std::string const& username) const
{
    auto found = gdbus(env(), { "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
        "--method", "org.freedesktop.Secret.Service.SearchItems",
        "{'service': '" + service + "', 'username': '" + username + "'}" });
    if (found.exit_code != 0)
        return -1;
    // Two arrays of item paths: the unlocked ones, then the locked ones.
    int items = 0;
    for (auto at = found.out.find("/collection/"); at != std::string::npos; at = found.out.find("/collection/", at + 1))
        ++items;
    return items;
}

void PrivateKeyring::start_bus()
{
    auto config = m_dir.path() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>"
                             "<listen>unix:dir=" << m_dir.path().string() << "</listen>"
                             "<auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // No service directories: nothing on this bus is started on demand.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    m_bus_pid = spawn({ "dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string(), "--print-address=3" },
        environment_with({}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);

    std::string line;
    pollfd fd { pipe_fds[0], POLLIN, 0 };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[512];
        auto n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    auto end = line.find('\n');
    if (end == std::string::npos) {
        stop_process(m_bus_pid);
        throw std::runtime_error("dbus-daemon gave no address");
    }
    m_address = line.substr(0, end);
}

void PrivateKeyring::start_keyring()
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto env = environment_with(this->env());
    m_keyring_pid = spawn({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" }, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    // The daemon reads the password of the login collection from standard input up to EOF.
    auto password = random_password();
    [[maybe_unused]] auto written = ::write(pipe_fds[1], password.data(), password.size());
    ::close(pipe_fds[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!name_has_owner(m_address, "org.freedesktop.secrets")) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop_process(m_keyring_pid);
            throw std::runtime_error("gnome-keyring-daemon did not appear on the bus");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace tavik::test
