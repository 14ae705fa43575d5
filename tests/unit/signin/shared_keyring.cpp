#include "tests/unit/signin/shared_keyring.h"

#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::test {

PrivateKeyring& process_keyring()
{
    static std::unique_ptr<PrivateKeyring> keyring = [] {
        auto made = std::make_unique<PrivateKeyring>();
        made->use_in_this_process();
        return made;
    }();
    return *keyring;
}

std::optional<std::string> secret_tool_lookup(PrivateKeyring const& keyring, std::string const& service,
                                              std::string const& username)
{
    ProcessOptions options;
    options.env = keyring.env();
    auto result = run_process({ "/usr/bin/secret-tool", "lookup", "service", service, "username", username }, options);
    if (result.exit_code != 0)
        return std::nullopt;
    return result.out;
}

bool secret_tool_store(PrivateKeyring const& keyring, std::string const& service, std::string const& username,
                       std::string const& secret)
{
    // secret-tool reads the secret from standard input.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::vector<std::string> args { "/usr/bin/secret-tool", "store", "--label=test entry", "service", service,
        "username", username };
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = environment_with(keyring.env());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
        ::close(in[1]);
        return false;
    }
    [[maybe_unused]] auto n = ::write(in[1], secret.data(), secret.size());
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace tavik::test
