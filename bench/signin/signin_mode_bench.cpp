// Cost of the command-line state mode as a whole process, against a bare process start, one
// keyring lookup by secret-tool, and (when built) a process linked to WebKitGTK that does
// nothing. Also the record reader against nlohmann's DOM parser. Rounds alternate; printed as
// ratios of median times.
#include "shared-signin/record.h"
#include "tests/support/private_keyring.h"
#include "tests/support/process.h"

#include <benchmark/benchmark.h>

#include "bench/support/rounds.h"
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tavik::test::PrivateKeyring;

PrivateKeyring& keyring()
{
    static auto instance = [] {
        auto made = std::make_unique<PrivateKeyring>();
        // One record in the store, so that the state mode reads and checks a real entry.
        auto record = tavik::signin::shared_record_new("bench-user", "bench-refresh-token-0123456789");
        auto text = tavik::signin::shared_record_to_json(*record);
        std::string command = "printf '%s' '" + text + "' | secret-tool store --label=bench service test.tavik.desktop.signin username shared";
        auto args = std::vector<std::string> { "/bin/sh", "-c", command };
        tavik::test::ProcessOptions options;
        options.env = made->env();
        tavik::test::run_process(args, options);
        return made;
    }();
    return *instance;
}

// Spawns argv with output to /dev/null and waits for it.
void spawn_and_wait(benchmark::State& state, std::vector<std::string> argv, bool with_keyring)
{
    std::vector<std::string> env = tavik::test::environment_with(with_keyring
            ? keyring().env()
            : std::map<std::string, std::optional<std::string>> {});
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("child failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_BareProcessStart(benchmark::State& state) { spawn_and_wait(state, { "/bin/true" }, false); }
BENCHMARK(BM_BareProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TAVIK_SIGNIN_MODE_EXE
void BM_SigninStateMode(benchmark::State& state)
{
    spawn_and_wait(state, { TAVIK_SIGNIN_MODE_EXE, "--tavik-signin-state" }, true);
}
BENCHMARK(BM_SigninStateMode)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_SecretToolLookup(benchmark::State& state)
{
    spawn_and_wait(state, { "/usr/bin/secret-tool", "lookup", "service", "test.tavik.desktop.signin", "username", "shared" }, true);
}
BENCHMARK(BM_SecretToolLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TAVIK_WEBKIT_LINKED_EXE
void BM_WebKitLinkedStart(benchmark::State& state) { spawn_and_wait(state, { TAVIK_WEBKIT_LINKED_EXE }, false); }
BENCHMARK(BM_WebKitLinkedStart)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

std::string const stored_text = tavik::signin::shared_record_to_json(
    *tavik::signin::shared_record_new(std::string(36, 'u'), std::string(512, 't')));

void BM_RecordReader(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tavik::signin::parse_shared_record(stored_text));
}
BENCHMARK(BM_RecordReader);

void BM_NlohmannDomParse(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(stored_text, nullptr, false));
}
BENCHMARK(BM_NlohmannDomParse);

} // namespace

int main(int argc, char** argv)
{
    tavik::bench::Rounds rounds;
    rounds.names = { "BM_BareProcessStart/real_time", "BM_SecretToolLookup/real_time" };
#ifdef TAVIK_SIGNIN_MODE_EXE
    rounds.names.push_back("BM_SigninStateMode/real_time");
    rounds.ratios.push_back({ "BM_SigninStateMode/real_time", "BM_BareProcessStart/real_time", true });
    rounds.ratios.push_back({ "BM_SigninStateMode/real_time", "BM_SecretToolLookup/real_time", true });
#endif
    rounds.ratios.push_back({ "BM_SecretToolLookup/real_time", "BM_BareProcessStart/real_time", true });
#ifdef TAVIK_WEBKIT_LINKED_EXE
    rounds.names.push_back("BM_WebKitLinkedStart/real_time");
    rounds.ratios.push_back({ "BM_WebKitLinkedStart/real_time", "BM_BareProcessStart/real_time", true });
    rounds.ratios.push_back({ "BM_WebKitLinkedStart/real_time", "BM_SigninStateMode/real_time", true });
#endif
    rounds.names.push_back("BM_RecordReader");
    rounds.names.push_back("BM_NlohmannDomParse");
    rounds.ratios.push_back({ "BM_RecordReader", "BM_NlohmannDomParse", true });
    return tavik::bench::run_rounds(argc, argv, rounds);
}
