#include "platform/os/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <mutex>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavik::os {

namespace {

struct Fd {
    int fd { -1 };
    Fd() = default;
    explicit Fd(int f) : fd(f) { }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

struct Pipes {
    Fd out_read, err_read;
};

std::string system_error(int code) { return std::strerror(code); }

// posix_spawn keeps the parent's page tables untouched (vfork-style), which
// matters for a process the size of a web UI. The child keeps only its three
// standard streams: libraries in this process (the web engine among them)
// hold descriptors that are not close-on-exec. SIGPIPE, which the program
// ignores for itself, is the child's default again.
std::expected<pid_t, std::string> start(std::vector<std::string> const& argv, SpawnOptions options, Pipes& pipes)
{
    if (argv.empty())
        return std::unexpected(std::string("empty command"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        ~Cleanup() { posix_spawn_file_actions_destroy(a); }
    } cleanup { &actions };

    Fd out_write, err_write;
    auto wire = [&](Stream s, int target, Fd& read_end, Fd& write_end) -> std::expected<void, std::string> {
        switch (s) {
        case Stream::Inherit:
            return {};
        case Stream::Null:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
            return {};
        case Stream::Capture: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return std::unexpected(system_error(errno));
            read_end = Fd(fds[0]);
            write_end = Fd(fds[1]);
            posix_spawn_file_actions_adddup2(&actions, write_end.fd, target);
            return {};
        }
        }
        return {};
    };
    Fd unused_read, unused_write;
    if (auto r = wire(options.in == Stream::Capture ? Stream::Null : options.in, 0, unused_read, unused_write); !r)
        return std::unexpected(r.error());
    if (auto r = wire(options.out, 1, pipes.out_read, out_write); !r)
        return std::unexpected(r.error());
    if (auto r = wire(options.err, 2, pipes.err_read, err_write); !r)
        return std::unexpected(r.error());
    // After the pipes are in place.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    struct AttrCleanup {
        posix_spawnattr_t* a;
        ~AttrCleanup() { posix_spawnattr_destroy(a); }
    } attr_cleanup { &attributes };
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    if (rc != 0)
        return std::unexpected(system_error(rc));
    return pid;
}

// Reads both pipes to their end without letting one of them fill up.
void drain(Pipes& pipes, Finished& result)
{
    struct pollfd fds[2];
    std::string* sinks[2];
    nfds_t n = 0;
    if (pipes.out_read.fd >= 0) {
        fds[n] = { pipes.out_read.fd, POLLIN, 0 };
        sinks[n++] = &result.out;
    }
    if (pipes.err_read.fd >= 0) {
        fds[n] = { pipes.err_read.fd, POLLIN, 0 };
        sinks[n++] = &result.err;
    }
    nfds_t open = n;
    char buffer[8192];
    while (open > 0) {
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects the exit status of every child that nobody waits for, on one
// thread for the whole process: it sleeps in poll() on a pidfd per child
// and on an eventfd that tells it of new ones.
class Reaper {
public:
    // Starts the thread on first use; the error is the system's text.
    static std::expected<Reaper*, std::string> get()
    {
        static std::mutex mutex;
        static Reaper* reaper = nullptr;
        std::lock_guard lock(mutex);
        if (reaper)
            return reaper;
        int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return std::unexpected(system_error(errno));
        auto* made = new Reaper(wake);
        try {
            std::thread(&Reaper::run, made).detach();
        } catch (std::system_error const& e) {
            delete made;
            return std::unexpected(std::string("cannot start the process reaper: ") + e.what());
        }
        reaper = made;
        return reaper;
    }

    void add(pid_t pid)
    {
        {
            std::lock_guard lock(m_mutex);
            // Through syscall(): glibc 2.36's <sys/pidfd.h> has no C linkage.
            m_children.push_back({ pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) });
        }
        std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

private:
    struct Child {
        pid_t pid;
        int fd; // -1 where the kernel has no pidfd: then checked each second
    };

    explicit Reaper(int wake)
        : m_wake(wake)
    {
    }
    ~Reaper() { ::close(m_wake); }

    void run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            std::vector<Child> children;
            {
                std::lock_guard lock(m_mutex);
                children = m_children;
            }
            fds.assign(1, { m_wake, POLLIN, 0 });
            bool without_fd = false;
            for (auto const& c : children) {
                fds.push_back({ c.fd, POLLIN, 0 });
                without_fd = without_fd || c.fd < 0;
            }
            if (::poll(fds.data(), fds.size(), without_fd ? 1000 : -1) < 0 && errno != EINTR)
                continue;
            std::uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);

            std::lock_guard lock(m_mutex);
            std::erase_if(m_children, [](Child const& c) {
                int status = 0;
                pid_t done = ::waitpid(c.pid, &status, WNOHANG);
                if (done == 0)
                    return false;
                if (c.fd >= 0)
                    ::close(c.fd);
                return true;
            });
        }
    }

    int m_wake;
    std::mutex m_mutex;
    std::vector<Child> m_children;
};

} // namespace

std::string system_program(std::string_view name) { return std::string(name); }

std::expected<Finished, std::string> run(std::vector<std::string> const& argv, SpawnOptions options)
{
    Pipes pipes;
    auto pid = start(argv, options, pipes);
    if (!pid)
        return std::unexpected(pid.error());
    Finished result;
    drain(pipes, result);
    result.exit_code = wait_for(*pid);
    return result;
}

std::expected<int, std::string> spawn_detached(std::vector<std::string> const& argv, SpawnOptions options)
{
    if (options.out == Stream::Capture)
        options.out = Stream::Null;
    if (options.err == Stream::Capture)
        options.err = Stream::Null;
    // The reaper first: a child is started only once its status will be collected.
    auto reaper = Reaper::get();
    if (!reaper)
        return std::unexpected(reaper.error());
    Pipes pipes;
    auto pid = start(argv, options, pipes);
    if (!pid)
        return std::unexpected(pid.error());
    (*reaper)->add(*pid);
    return static_cast<int>(*pid);
}

} // namespace tavik::os
