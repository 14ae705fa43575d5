// Cost of the command-line state mode as a whole process, against a bare process start, one
// keyring lookup by secret-tool, and (when built) a process linked to WebKitGTK that does
// nothing. Also the record reader against nlohmann's DOM parser. Printed as ratios.
#include "shared-signin/record.h"
#include "tests/support/private_keyring.h"
#include "tests/support/process.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <iostream>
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

// Prints each process benchmark as a ratio to the bare process start, and the record reader
// as a ratio to the DOM parser.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto ratio = [&](std::string const& name, std::string const& base) {
            auto a = m_times.find(name + "/real_time");
            auto b = m_times.find(base + "/real_time");
            if (a == m_times.end())
                a = m_times.find(name);
            if (b == m_times.end())
                b = m_times.find(base);
            if (a != m_times.end() && b != m_times.end() && b->second > 0)
                std::cout << name << " / " << base << " = " << a->second / b->second << "\n";
        };
        std::cout << "\nratios\n";
        ratio("BM_SigninStateMode", "BM_BareProcessStart");
        ratio("BM_SecretToolLookup", "BM_BareProcessStart");
        ratio("BM_SigninStateMode", "BM_SecretToolLookup");
        ratio("BM_WebKitLinkedStart", "BM_BareProcessStart");
        ratio("BM_WebKitLinkedStart", "BM_SigninStateMode");
        ratio("BM_RecordReader", "BM_NlohmannDomParse");
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
