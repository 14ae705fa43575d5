// Tests of the page-command dispatcher: which names it serves, how it reads
// the arguments, and how sync and task commands are answered.
#include "src/dispatcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <system_error>
#include <ostream>
#include <thread>

#include "src/download_slot.h"
#include "tests/support/fakes/fake_app.h"
#include "tests/unit/shell/dispatch_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_starts.h"

namespace tavik::shell {
namespace {

using fakes::AnswerLog;
using fakes::FakeApp;
using fakes::FakeWindow;
using nlohmann::json;
using testing_support::error_of;
using testing_support::make_call;
using testing_support::panel_host_address;

struct DispatchCase {
    std::string name;
    std::string cmd;
    webview::Body body;
    bool with_slot { true };
    bool handled { true };
    bool task { false };
    // For a handled call: success, or an error that holds every text of
    // `mentions` and none of `never`.
    bool succeeds { false };
    std::vector<std::string> mentions {};
    std::vector<std::string> never {};
};
void PrintTo(DispatchCase const& c, std::ostream* out) { *out << c.name; }

class DispatchTest : public testing::TestWithParam<DispatchCase> { };

std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST_P(DispatchTest, MatchesTable)
{
    auto const& c = GetParam();
    // Downloads go to a folder of this test.
    test::TempDir tmp;
    test::ScopedEnv env;
    env.set("TMPDIR", tmp.path().string());
    // Speech tools that would be found and would log their runs.
    auto ran = tmp.path() / "ran";
    std::filesystem::create_directories(tmp.path() / "bin");
    for (auto const* tool : { "which", "spd-say" }) {
        std::ofstream(tmp.path() / "bin" / tool) << "#!/bin/sh\necho \"$0 $*\" >> '" << ran.string() << "'\n";
        std::filesystem::permissions(tmp.path() / "bin" / tool, std::filesystem::perms::owner_all);
    }
    env.set("PATH", (tmp.path() / "bin").string() + ":/usr/bin:/bin");
    FakeApp app;
    if (c.with_slot)
        app.state().manage(std::make_shared<DownloadSlot>());
    auto window = std::make_shared<FakeWindow>("main", panel_host_address());
    AnswerLog log;
    auto call = make_call(c.cmd, c.body, window, log);

    bool handled = invoke_handler(app, call);
    ASSERT_EQ(handled, c.handled);
    if (!c.handled) {
        // Left to the layer, which answers "not found" itself.
        EXPECT_EQ(log.count(), 0u);
        EXPECT_FALSE(call.resolver.answered());
        return;
    }
    if (c.task)
        app.wait_for_tasks();
    else
        EXPECT_EQ(log.count(), 1u) << "a sync command is answered before the handler returns";
    auto answers = log.answers();
    ASSERT_EQ(answers.size(), 1u);
    if (c.succeeds) {
        EXPECT_TRUE(answers[0].has_value()) << answers[0].error();
        return;
    }
    auto text = error_of(answers[0]);
    // A refused argument starts no process: no lookup, no cancel, no speech.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.cmd.starts_with("tts_") ? 100 : 0));
    EXPECT_FALSE(std::filesystem::exists(ran)) << read_text(ran);
    for (auto const& part : c.mentions)
        EXPECT_NE(text.find(part), std::string::npos) << "'" << text << "' lacks '" << part << "'";
    for (auto const& part : c.never)
        EXPECT_EQ(text.find(part), std::string::npos) << "'" << text << "' has '" << part << "'";
}

json body(std::string_view text) { return json::parse(text); }

std::vector<DispatchCase> dispatch_cases()
{
    return {
        { .name = "capitals_not_served", .cmd = "TTS_STOP", .body = json::object(), .handled = false },
        { .name = "prefix_not_served", .cmd = "tts_sto", .body = json::object(), .handled = false },
        { .name = "longer_not_served", .cmd = "tts_stopp", .body = json::object(), .handled = false },
        { .name = "ovra_devtools", .cmd = "ovra_devtools", .body = json::object(), .handled = false },
        { .name = "ovra_private_window", .cmd = "ovra_private_window", .body = json::object(), .handled = false },
        { .name = "ovra_set_options", .cmd = "ovra_set_options", .body = json::object(), .handled = false },
        { .name = "empty_name", .cmd = "", .body = json::object(), .handled = false },

        { .name = "speak_rate_as_string",
            .cmd = "tts_speak",
            .body = body(R"({"text":"hello","rate":"fast"})"),
            .mentions = { "rate", "tts_speak", "string" } },
        { .name = "speak_lang_without_text",
            .cmd = "tts_speak",
            .body = body(R"({"lang":"fa"})"),
            .mentions = { "text", "tts_speak", "missing" },
            .never = { "lang" } },
        { .name = "speak_text_null_is_of_the_wrong_type",
            .cmd = "tts_speak",
            .body = body(R"({"text":null})"),
            .mentions = { "text", "tts_speak", "null" },
            .never = { "missing" } },
        { .name = "speak_text_of_wrong_type_before_lang",
            .cmd = "tts_speak",
            .body = body(R"({"text":5,"lang":7})"),
            .mentions = { "text" },
            .never = { "lang" } },
        { .name = "speak_text_huge_integer_is_not_negative",
            .cmd = "tts_speak",
            .body = body(R"({"text":18446744073709551615})"),
            .mentions = { "text", "tts_speak", "integer" },
            .never = { "negative" } },
        { .name = "speak_bytes_body",
            .cmd = "tts_speak",
            .body = webview::RawBytes { "\x01\x02" },
            .mentions = { "tts_speak", "text", "bytes payload" } },

        { .name = "begin_total_float",
            .cmd = "tavik_update_begin",
            .body = body(R"({"filename":"setup.exe","total":12.0})"),
            .mentions = { "total", "tavik_update_begin" } },
        { .name = "begin_total_negative",
            .cmd = "tavik_update_begin",
            .body = body(R"({"filename":"setup.exe","total":-1})"),
            .mentions = { "total", "tavik_update_begin" } },
        { .name = "begin_total_absent",
            .cmd = "tavik_update_begin",
            .body = body(R"({"filename":"setup.exe"})"),
            .succeeds = true },
        { .name = "begin_total_null",
            .cmd = "tavik_update_begin",
            .body = body(R"({"filename":"setup.exe","total":null})"),
            .succeeds = true },
        { .name = "begin_total_integer",
            .cmd = "tavik_update_begin",
            .body = body(R"({"filename":"setup.exe","total":12})"),
            .succeeds = true },
        { .name = "begin_without_slot_names_slot_first",
            .cmd = "tavik_update_begin",
            .body = json::object(),
            .with_slot = false,
            .mentions = { "slot", "tavik_update_begin" },
            .never = { "filename" } },
        { .name = "chunk_without_slot",
            .cmd = "tavik_update_chunk",
            .body = body(R"({"data":"AAAA"})"),
            .with_slot = false,
            .mentions = { "slot", "tavik_update_chunk" } },
        { .name = "install_without_slot",
            .cmd = "tavik_update_install",
            .body = json::object(),
            .with_slot = false,
            .mentions = { "slot", "tavik_update_install" } },
        { .name = "open_app_window_without_url",
            .cmd = "tavik_open_app_window",
            .body = json::object(),
            .mentions = { "url", "tavik_open_app_window", "missing" } },

        { .name = "gate_show_on_own_page", .cmd = "tavik_gate_show", .body = json::object(), .succeeds = true },
        { .name = "gate_open_on_own_page", .cmd = "tavik_gate_open", .body = json::object(), .succeeds = true },
        { .name = "app_ready_on_own_page", .cmd = "tavik_app_ready", .body = json::object(), .succeeds = true },

        { .name = "window_ctl_op_of_wrong_type",
            .cmd = "tavik_window_ctl",
            .body = body(R"({"op":3})"),
            .task = true,
            .mentions = { "op", "tavik_window_ctl" } },
        { .name = "window_ctl_width_of_wrong_type",
            .cmd = "tavik_window_ctl",
            .body = body(R"({"op":"size","width":"wide"})"),
            .task = true,
            .mentions = { "width", "tavik_window_ctl" } },
        { .name = "window_ctl_front",
            .cmd = "tavik_window_ctl",
            .body = body(R"({"op":"front","width":null})"),
            .task = true,
            .succeeds = true },
        { .name = "open_window_without_url",
            .cmd = "tavik_open_window",
            .body = body(R"({"label":"x"})"),
            .task = true,
            .mentions = { "url", "tavik_open_window" } },
        { .name = "open_window_title_of_wrong_type",
            .cmd = "tavik_open_window",
            .body = body(R"({"url":"https://x.example/","title":1})"),
            .task = true,
            .mentions = { "title", "tavik_open_window" } },
        { .name = "mint_without_access",
            .cmd = "tavik_signin_mint",
            .body = json::object(),
            .task = true,
            .mentions = { "access", "tavik_signin_mint" } },
        { .name = "share_bytes_body",
            .cmd = "tavik_signin_share",
            .body = webview::RawBytes { "x" },
            .task = true,
            .mentions = { "ticket", "tavik_signin_share", "bytes payload" } },
    };
}

INSTANTIATE_TEST_SUITE_P(Shell, DispatchTest, testing::ValuesIn(dispatch_cases()),
    [](auto const& test) { return test.param.name; });

// Holds the app's one task worker until released, so a test can see what
// happens before a task runs.
class WorkerGate {
public:
    explicit WorkerGate(FakeApp& app)
    {
        app.tasks().post([opened = m_open.get_future().share()] { opened.wait(); });
    }
    ~WorkerGate() { release(); }
    void release()
    {
        if (!m_released)
            m_open.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_open;
    bool m_released { false };
};

TEST(DispatchTest, TaskCommandsAnswerOnlyFromTheirTask)
{
    struct Case {
        std::string cmd;
        json body;
    };
    std::vector<Case> const cases {
        { "tavik_window_ctl", body(R"({"op":"front"})") },
        { "tavik_open_window", body(R"({"url":"https://other.example/"})") },
        { "tavik_signin_forget", json::object() },
        { "tavik_signin_forget_here", json::object() },
        { "tavik_signin_mint", body(R"({"access":"a"})") },
        { "tavik_signin_share", body(R"({"ticket":"t"})") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.cmd);
        FakeApp app;
        AnswerLog log;
        auto call = make_call(c.cmd, c.body, std::make_shared<FakeWindow>("main", panel_host_address()), log);
        {
            WorkerGate gate(app);
            ASSERT_TRUE(invoke_handler(app, call));
            EXPECT_EQ(log.count(), 0u) << "answered before its task ran";
        }
        // The sign-in commands answer from their job on the blocking pool, after their task.
        ASSERT_TRUE(log.wait());
        app.wait_for_tasks();
        EXPECT_EQ(log.count(), 1u);
    }
}

TEST(DispatchTest, WindowCtlRunsOnAWorkerAfterTheHandlerReturned)
{
    FakeApp app;
    auto window = std::make_shared<FakeWindow>("main", panel_host_address());
    std::promise<std::thread::id> reached;
    std::promise<void> open;
    auto opened = open.get_future().share();
    window->set_on_call([&reached, opened](std::string_view op) {
        if (op != "set_inner_size")
            return;
        reached.set_value(std::this_thread::get_id());
        opened.wait();
    });
    AnswerLog log;
    auto call = make_call("tavik_window_ctl", body(R"({"op":"size","width":1000,"height":700})"), window, log);

    ASSERT_TRUE(invoke_handler(app, call));
    // The operation is under way on another thread and held there.
    auto worker = reached.get_future().get();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(log.count(), 0u);
    open.set_value();

    ASSERT_TRUE(log.wait());
    app.wait_for_tasks();
    auto answers = log.answers();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value()) << answers[0].error();
    EXPECT_EQ(*answers[0], json(nullptr));
    EXPECT_EQ(window->calls(),
        (std::vector<std::string> { "set_fullscreen false", "unmaximize", "set_inner_size 1000x700", "center 1000x700" }));
}

TEST(DispatchTest, ShimHandsTheCallOn)
{
    FakeApp app;
    AnswerLog log;
    auto call = make_call("tavik_app_ready", json::object(), std::make_shared<FakeWindow>("other"), log);
    EXPECT_TRUE(invoke_handler_shim(app, call));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(error_of(log.answers()[0]), "ready: not the application's own page");

    auto unknown = make_call("nope", json::object(), std::make_shared<FakeWindow>("main"), log);
    EXPECT_FALSE(invoke_handler_shim(app, unknown));
    EXPECT_EQ(log.count(), 1u);
}

// A body that throws is answered with the exception's text, sync or task,
// and the next call is served as usual.
TEST(DispatchTest, ABodyThatThrowsIsRejectedWithItsText)
{
    struct Case {
        std::string cmd;
        json body;
    };
    for (auto const& c : { Case { "tavik_gate_show", json::object() }, Case { "tavik_window_ctl", body(R"({"op":"front"})") } }) {
        SCOPED_TRACE(c.cmd);
        FakeApp app;
        auto window = std::make_shared<FakeWindow>("main", panel_host_address());
        window->set_on_call([](std::string_view) { throw std::system_error(EAGAIN, std::generic_category(), "no thread"); });
        AnswerLog thrown;
        auto call = make_call(c.cmd, c.body, window, thrown);
        ASSERT_TRUE(invoke_handler(app, call));
        ASSERT_TRUE(thrown.wait());
        EXPECT_EQ(error_of(thrown.answers().at(0)), "no thread: " + std::generic_category().message(EAGAIN));

        window->set_on_call(nullptr);
        AnswerLog next;
        auto again = make_call(c.cmd, c.body, window, next);
        ASSERT_TRUE(invoke_handler(app, again));
        ASSERT_TRUE(next.wait());
        EXPECT_TRUE(next.answers().at(0).has_value());
        EXPECT_EQ(thrown.count(), 1u);
    }
}

// Ends the process: 0 when a task command that cannot get a worker is
// rejected with the reason and the next one, with threads back, is served.
[[noreturn]] void task_without_threads_then_with()
{
    FakeApp app;
    auto window = std::make_shared<FakeWindow>("main", panel_host_address());
    AnswerLog refused;
    {
        test::NoNewThreads cap;
        auto call = make_call("tavik_window_ctl", body(R"({"op":"front"})"), window, refused);
        (void)invoke_handler(app, call);
    }
    auto answers = refused.answers();
    if (answers.size() != 1 || answers[0] || !answers[0].error().starts_with("cannot start a worker thread"))
        std::_Exit(1);
    AnswerLog next;
    auto call = make_call("tavik_window_ctl", body(R"({"op":"front"})"), window, next);
    (void)invoke_handler(app, call);
    std::_Exit(next.wait() && next.answers().at(0).has_value() ? 0 : 2);
}

TEST(DispatchDeathTest, ATaskThatCannotStartIsRejectedAndTheNextOneRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(task_without_threads_then_with(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavik::shell
