// The sign-in page commands: the switch, the own-page rule, the jobs under the lock and their
// codes, and the local reset of forget_here.
#include "src/commands/signin.h"

#include <cstdlib>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/url/url.h"
#include "shared-signin/dir_lock.h"
#include "src/dispatcher.h"
#include "src/signin_app.h"
#include "src/start_url.h"
#include "tests/support/fakes/answer_log.h"
#include "tests/support/fakes/fake_app.h"
#include "tests/support/fakes/fake_window.h"
#include "tests/unit/signinapp/fixture.h"

namespace tavik::shell::test {
namespace {

using fakes::FakeApp;
using fakes::FakeWindow;

using namespace std::chrono_literals;
using nlohmann::json;

std::string panel_href() { return url::parse(panel_url())->href(); }

// The answer's error text, or "" when it succeeded.
std::string error_of(webview::Answer const& answer) { return answer ? std::string() : answer.error(); }

// The document at `address` as the channel reads it: the sender of a call.
webview::PageContext sent_from(std::string const& address)
{
    webview::PageContext page;
    if (auto parsed = url::parse(address))
        page.address = std::move(*parsed);
    return page;
}

// A call from the document the window shows.
webview::PageContext sent_by(webview::Window& window) { return sent_from(window.current_url().value_or("")); }

// The answer as JSON text, or "error: " and its text.
std::string shown(webview::Answer const& answer) { return answer ? answer->dump() : "error: " + answer.error(); }

struct SwitchCase {
    std::string name;
    std::optional<std::string> value;
    bool on;
};
void PrintTo(SwitchCase const& c, std::ostream* out) { *out << c.name; }

class SwitchTest : public testing::TestWithParam<SwitchCase> {
protected:
    void TearDown() override { ::unsetenv("TAVIK_SHARED_SIGNIN"); }
};

TEST_P(SwitchTest, OffOnlyForZero)
{
    auto const& c = GetParam();
    if (c.value)
        ::setenv("TAVIK_SHARED_SIGNIN", c.value->c_str(), 1);
    else
        ::unsetenv("TAVIK_SHARED_SIGNIN");
    EXPECT_EQ(shared_signin_enabled(), c.on);
}

INSTANTIATE_TEST_SUITE_P(Signin, SwitchTest,
    testing::Values(SwitchCase { "unset", std::nullopt, true }, SwitchCase { "empty", "", true },
        SwitchCase { "spaced_zero", " 0 ", false }, SwitchCase { "zero", "0", false },
        SwitchCase { "double_zero", "00", true }, SwitchCase { "word_false", "false", true },
        SwitchCase { "unicode_spaces_around_zero", "\u00a0\t0\u3000\n", false },
        SwitchCase { "not_utf8", "0\xff", true }, SwitchCase { "inner_space", "0 0", true }),
    [](auto const& test) { return test.param.name; });

TEST(SwitchTest, ReadAfreshAtEveryCall)
{
    ::setenv("TAVIK_SHARED_SIGNIN", "0", 1);
    EXPECT_FALSE(shared_signin_enabled());
    ::setenv("TAVIK_SHARED_SIGNIN", "1", 1);
    EXPECT_TRUE(shared_signin_enabled());
    ::unsetenv("TAVIK_SHARED_SIGNIN");
}

// The answer a command gives through its resolver, waited for here.
webview::Answer answer_of(std::function<void(webview::Resolver)> const& start)
{
    auto promise = std::make_shared<std::promise<webview::Answer>>();
    auto answer = promise->get_future();
    start(webview::Resolver([promise](webview::Answer a) { promise->set_value(std::move(a)); }));
    if (answer.wait_for(30s) != std::future_status::ready)
        return std::unexpected(std::string("no answer"));
    return answer.get();
}

class SigninCommandTest : public SigninAppTest {
protected:
    webview::Answer share(webview::Window& window, std::string ticket, std::optional<webview::PageContext> page = {})
    {
        auto sender = page.value_or(sent_by(window));
        return answer_of([&](webview::Resolver r) { shell::signin_share(m_app, window, sender, ticket, std::move(r)); });
    }
    webview::Answer mint(webview::Window& window, std::string access, std::optional<webview::PageContext> page = {})
    {
        auto sender = page.value_or(sent_by(window));
        return answer_of([&](webview::Resolver r) { shell::signin_mint(m_app, window, sender, access, std::move(r)); });
    }
    webview::Answer forget()
    {
        return answer_of([&](webview::Resolver r) { shell::signin_forget(m_app, std::move(r)); });
    }
    webview::Answer forget_here(webview::Window& window, std::optional<webview::PageContext> page = {})
    {
        auto sender = page.value_or(sent_by(window));
        // Borrowed: the window outlives the call here.
        std::shared_ptr<webview::Window> borrowed(&window, [](webview::Window*) { });
        return answer_of([&](webview::Resolver r) { shell::signin_forget_here(m_app, borrowed, sender, std::move(r)); });
    }

    FakeApp m_app;
    FakeWindow m_main { "main", panel_url() };
};

TEST_F(SigninCommandTest, StateReadsTheRecord)
{
    struct Case {
        std::string name;
        std::optional<std::string> stored;
        signin::MemoryVault::Failures failures;
        bool signed_in;
    };
    auto record = signin::shared_record_new(stored_user, stored_token);
    for (auto const& c : std::vector<Case> {
             { "no_record", std::nullopt, {}, false },
             { "record", signin::shared_record_to_json(*record), {}, true },
             { "unreadable_text", "not a record", {}, false },
             { "store_fails", signin::shared_record_to_json(*record), { .read = "locked" }, false },
         }) {
        SCOPED_TRACE(c.name);
        m_vault->put(m_id, c.stored.value_or(""));
        if (!c.stored) {
            ASSERT_TRUE(signin::vault_delete(*m_vault, m_id));
        }
        m_vault->set_failures(c.failures);
        auto answer = signin_state(m_main, sent_by(m_main));
        m_vault->set_failures({});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), c.signed_in ? R"({"signed_in":true})" : R"({"signed_in":false})");
    }
    EXPECT_TRUE(seen().empty());
    EXPECT_FALSE(fs::exists(m_dir));
}

// Every command but forget is for the own page: the main window on an https page of the
// panel's host.
TEST_F(SigninCommandTest, OnlyTheOwnPageIsServed)
{
    put_record();
    auto stored = m_vault->get(m_id);
    std::string http_panel = "http" + panel_url().substr(5);
    std::string other_port = "https://" + std::string(*url::parse(panel_url())->host_value()) + ":8443/app/graph";
    for (auto const& [name, window] : std::vector<std::pair<std::string, FakeWindow*>> {
             { "further_window", new FakeWindow("private-1", panel_url()) },
             { "foreign_host", new FakeWindow("main", "https://other.example/app/graph") },
             { "plain_http", new FakeWindow("main", http_panel) },
         }) {
        SCOPED_TRACE(name);
        std::unique_ptr<FakeWindow> owned(window);
        EXPECT_EQ(error_of(signin_state(*window, sent_by(*window))), "no");
        EXPECT_EQ(error_of(share(*window, ticket)), "no");
        EXPECT_EQ(error_of(mint(*window, access_token)), "no");
        EXPECT_EQ(error_of(forget_here(*window)), "no");
        EXPECT_TRUE(window->calls().empty());
    }
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(m_vault->get(m_id), stored);

    // The sender decides, not what the window shows: a foreign document in
    // the main window is refused while the window's address is the panel's.
    auto foreign = sent_from("https://other.example/app/graph");
    EXPECT_EQ(error_of(signin_state(m_main, foreign)), "no");
    EXPECT_EQ(error_of(share(m_main, ticket, foreign)), "no");
    EXPECT_EQ(error_of(mint(m_main, access_token, foreign)), "no");
    EXPECT_EQ(error_of(forget_here(m_main, foreign)), "no");
    EXPECT_TRUE(m_main.calls().empty());
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(m_vault->get(m_id), stored);

    // Another port of the panel's host is still the own page.
    FakeWindow port_window("main", other_port);
    auto state = signin_state(port_window, sent_by(port_window));
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["signed_in"], true);

    // forget takes no window and runs for anyone.
    auto forgot = forget();
    ASSERT_TRUE(forgot) << forgot.error();
    EXPECT_EQ(*forgot, true);
    EXPECT_EQ(m_vault->get(m_id), std::nullopt);
}

TEST_F(SigninCommandTest, SwitchedOffTouchesNothingButForgetHereStillResets)
{
    put_record();
    auto stored = m_vault->get(m_id);
    ::setenv("TAVIK_SHARED_SIGNIN", " 0", 1);

    auto state = signin_state(m_main, sent_by(m_main));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->dump(), R"({"signed_in":false})");
    EXPECT_EQ(shown(share(m_main, ticket)), "false");
    EXPECT_EQ(shown(mint(m_main, access_token)), "false");
    EXPECT_EQ(shown(forget()), "false");
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(m_vault->get(m_id), stored);
    EXPECT_FALSE(fs::exists(m_dir));
    EXPECT_TRUE(m_main.calls().empty());

    write_stamp(555);
    webview::Answer answer;
    auto log = stderr_of([&] { answer = forget_here(m_main); });
    EXPECT_EQ(shown(answer), "false");
    EXPECT_EQ(log, "[tavik-signin] forget: this app clears its cookies now\n");
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 555);
    EXPECT_EQ(m_main.calls(), (std::vector<std::string> { "clear_browsing_data", "navigate " + panel_href() }));
    EXPECT_EQ(m_vault->get(m_id), stored);
}

TEST_F(SigninCommandTest, MintSendsTheTokenAsGivenAndStoresTheSession)
{
    std::string const access = "access-PAGE-0123456789 ";
    webview::Answer answer;
    auto log = stderr_of([&] { answer = mint(m_main, access); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, true);
    EXPECT_EQ(log, "[tavik-signin] mint: shared record written\n");

    auto calls = seen();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, ticket_path);
    // HTTP drops white space at the end of a field value, so the server sees the token
    // without it; what matters is that the call was made with it.
    EXPECT_EQ(calls[0].authorization, "Bearer access-PAGE-0123456789");
    EXPECT_EQ(calls[1].path, redeem_path);
    EXPECT_EQ(calls[1].body, R"({"ticket":")" + ticket + R"("})");
    for (auto const& call : calls)
        EXPECT_TRUE(call.lock_held) << call.path;
    EXPECT_FALSE(lock_held());

    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, session_user);
    EXPECT_EQ(record->refresh_token, session_token);
}

TEST_F(SigninCommandTest, ShareRedeemsTheTicketUntrimmed)
{
    std::string const page_ticket = " ticket-PAGE-0123456789 ";
    webview::Answer answer;
    auto log = stderr_of([&] { answer = share(m_main, page_ticket); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, true);
    EXPECT_EQ(log, "[tavik-signin] adopt: shared record written\n");
    auto calls = seen();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, redeem_path);
    EXPECT_EQ(calls[0].body, R"({"ticket":")" + page_ticket + R"("})");
    EXPECT_TRUE(calls[0].lock_held);
    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, session_token);
}

enum class Cmd { Mint, Share };

struct FailureCase {
    std::string name;
    Cmd cmd;
    std::string arg;
    std::optional<Reply> ticket {};
    std::optional<Reply> redeem {};
    signin::MemoryVault::Failures failures {};
    std::string code;
    std::vector<std::string> paths;
};
void PrintTo(FailureCase const& c, std::ostream* out) { *out << c.name; }

class SigninFailureTest : public SigninCommandTest, public testing::WithParamInterface<FailureCase> { };

TEST_P(SigninFailureTest, AnswersTheCodeAndWritesNothing)
{
    auto const& c = GetParam();
    put_record();
    auto stored = m_vault->get(m_id);
    if (c.ticket)
        reply(ticket_path, *c.ticket);
    if (c.redeem)
        reply(redeem_path, *c.redeem);
    m_vault->set_failures(c.failures);

    webview::Answer answer;
    auto log = stderr_of([&] {
        answer = c.cmd == Cmd::Mint ? mint(m_main, c.arg) : share(m_main, c.arg);
    });
    m_vault->set_failures({});

    EXPECT_EQ(error_of(answer), c.code);
    EXPECT_EQ(log, std::string("[tavik-signin] ") + (c.cmd == Cmd::Mint ? "mint: " : "adopt: ") + c.code + "\n");
    EXPECT_EQ(seen_paths(), c.paths);
    EXPECT_EQ(m_vault->get(m_id), stored);
    EXPECT_FALSE(lock_held());
}

std::string const session_with_id(std::string const& id)
{
    return R"({"user":{"id":")" + id + R"(","token":"t","refreshToken":")" + session_token + R"("}})";
}

INSTANTIATE_TEST_SUITE_P(Signin, SigninFailureTest,
    testing::Values(
        FailureCase { .name = "blank_access", .cmd = Cmd::Mint, .arg = " \t\u3000", .code = "bad-token", .paths = {} },
        FailureCase { .name = "empty_ticket", .cmd = Cmd::Share, .arg = "", .code = "bad-ticket", .paths = {} },
        FailureCase { .name = "blank_ticket", .cmd = Cmd::Share, .arg = "  ", .code = "bad-ticket", .paths = {} },
        FailureCase { .name = "mint_refused_401", .cmd = Cmd::Mint, .arg = access_token, .ticket = Reply { 401, "" },
            .code = "refused", .paths = { ticket_path } },
        FailureCase { .name = "mint_refused_403", .cmd = Cmd::Mint, .arg = access_token, .ticket = Reply { 403, "{}" },
            .code = "refused", .paths = { ticket_path } },
        FailureCase { .name = "mint_service_500", .cmd = Cmd::Mint, .arg = access_token, .ticket = Reply { 500, "{}" },
            .code = "unavailable", .paths = { ticket_path } },
        FailureCase { .name = "mint_reply_not_json", .cmd = Cmd::Mint, .arg = access_token,
            .ticket = Reply { 200, "ticket" }, .code = "bad-reply", .paths = { ticket_path } },
        FailureCase { .name = "mint_token_not_a_header", .cmd = Cmd::Mint, .arg = "access\r\nX: 1-0123456789",
            .code = "unavailable", .paths = {} },
        FailureCase { .name = "mint_redeem_refused", .cmd = Cmd::Mint, .arg = access_token,
            .redeem = Reply { 401, "" }, .code = "refused", .paths = { ticket_path, redeem_path } },
        FailureCase { .name = "share_redeem_refused", .cmd = Cmd::Share, .arg = ticket, .redeem = Reply { 403, "" },
            .code = "refused", .paths = { redeem_path } },
        FailureCase { .name = "share_service_502", .cmd = Cmd::Share, .arg = ticket, .redeem = Reply { 502, "" },
            .code = "unavailable", .paths = { redeem_path } },
        FailureCase { .name = "share_reply_without_user", .cmd = Cmd::Share, .arg = ticket,
            .redeem = Reply { 200, "{}" }, .code = "bad-reply", .paths = { redeem_path } },
        FailureCase { .name = "share_user_id_breaks_the_rules", .cmd = Cmd::Share, .arg = ticket,
            .redeem = Reply { 200, session_with_id("no spaces!") }, .code = "no-vault", .paths = { redeem_path } },
        FailureCase { .name = "share_store_fails", .cmd = Cmd::Share, .arg = ticket,
            .failures = { .write = "read-only" }, .code = "no-vault", .paths = { redeem_path } }),
    [](auto const& test) { return test.param.name; });

// Another app holds the lock past the 3 s wait: every command answers "busy" and nothing
// changes, not even the window of forget_here.
TEST_F(SigninCommandTest, HeldLockIsBusyForEveryJob)
{
    put_record();
    write_stamp(77);
    auto stored = m_vault->get(m_id);
    auto other = signin::acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(other);

    struct Case {
        std::string name;
        std::function<webview::Answer()> run;
        std::string log;
    };
    for (auto const& c : std::vector<Case> {
             { "mint", [&] { return mint(m_main, access_token); }, "mint: busy" },
             { "share", [&] { return share(m_main, ticket); }, "adopt: busy" },
             { "forget", [&] { return forget(); }, "forget: busy" },
             { "forget_here", [&] { return forget_here(m_main); }, "forget: busy" },
         }) {
        SCOPED_TRACE(c.name);
        webview::Answer answer;
        auto log = stderr_of([&] { answer = c.run(); });
        EXPECT_EQ(error_of(answer), "busy");
        EXPECT_EQ(log, "[tavik-signin] " + c.log + "\n");
    }
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(m_vault->get(m_id), stored);
    EXPECT_EQ(signin::read_signed_out_at(m_dir), 77);
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 0);
    EXPECT_TRUE(m_main.calls().empty());
}

TEST_F(SigninCommandTest, ForgetWithoutRecordCallsNothingAndRaisesTheStamp)
{
    webview::Answer answer;
    auto log = stderr_of([&] { answer = forget(); });
    EXPECT_EQ(shown(answer), "false");
    EXPECT_EQ(log, "[tavik-signin] forget: no record\n");
    EXPECT_TRUE(seen().empty());
    EXPECT_GT(signin::read_signed_out_at(m_dir), 0);
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 0);
}

TEST_F(SigninCommandTest, ForgetLogsOutTheRecordEverywhere)
{
    put_record();
    webview::Answer answer;
    auto log = stderr_of([&] { answer = forget(); });
    EXPECT_EQ(shown(answer), "true");
    EXPECT_EQ(log, "[tavik-signin] forget: record removed\n");
    EXPECT_EQ(seen_paths(), std::vector<std::string> { logout_path });
    EXPECT_EQ(m_vault->get(m_id), std::nullopt);
}

TEST_F(SigninCommandTest, ForgetStoreFailureIsNoVault)
{
    put_record();
    m_vault->set_failures({ .remove = "locked" });
    webview::Answer answer;
    auto log = stderr_of([&] { answer = forget_here(m_main); });
    m_vault->set_failures({});
    EXPECT_EQ(error_of(answer), "no-vault");
    EXPECT_EQ(log, "[tavik-signin] forget: no-vault\n");
    EXPECT_TRUE(m_main.calls().empty());
}

// forget_here takes its own sign-out as seen, so the watcher stays quiet; forget leaves the
// stamp to the watcher like a sign-out elsewhere.
TEST_F(SigninCommandTest, OnlyForgetHereHidesItsSignOutFromTheWatcher)
{
    std::string const start = "https://example.test/app/graph?x=1";

    put_record();
    webview::Answer answer;
    auto log = stderr_of([&] { answer = forget_here(m_main); });
    EXPECT_EQ(shown(answer), "true");
    EXPECT_EQ(log, "[tavik-signin] forget: record removed\n[tavik-signin] forget: this app clears its cookies now\n");
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), signin::read_signed_out_at(m_dir));
    EXPECT_EQ(m_main.calls(), (std::vector<std::string> { "clear_browsing_data", "navigate " + panel_href() }));
    EXPECT_TRUE(watch_tick(m_main, start));
    EXPECT_EQ(m_main.calls().size(), 2u);

    put_record();
    EXPECT_EQ(shown(forget()), "true");
    EXPECT_EQ(m_main.calls().size(), 2u);
    EXPECT_TRUE(watch_tick(m_main, start));
    EXPECT_EQ(m_main.calls(),
        (std::vector<std::string> { "clear_browsing_data", "navigate " + panel_href(), "clear_browsing_data", "navigate " + start }));
}

// No task worker waits for a job: with four sign-in jobs waiting on a lock held elsewhere (as
// many jobs as the app has task workers), a window command is still answered at once.
TEST_F(SigninCommandTest, WindowCommandAnswersWhileSigninJobsWaitOnTheLock)
{
    FakeApp app(4);
    auto window = std::make_shared<FakeWindow>("main", panel_url());
    auto other = signin::acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(other);
    auto call = [&](std::string cmd, json args, fakes::AnswerLog& log) {
        webview::InvokeCall invoke { std::move(cmd), std::move(args), window, "main", log.resolver(), sent_by(*window) };
        ASSERT_TRUE(invoke_handler(app, invoke));
    };

    std::vector<fakes::AnswerLog> signins(4);
    fakes::AnswerLog ctl;
    std::string log = stderr_of([&] {
        auto start = std::chrono::steady_clock::now();
        for (auto& answers : signins)
            call("tavik_signin_mint", { { "access", access_token } }, answers);
        call("tavik_window_ctl", { { "op", "front" } }, ctl);
        ASSERT_TRUE(ctl.wait());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        for (auto& answers : signins)
            EXPECT_EQ(answers.count(), 0u) << "answered before the lock's timeout";
        // Each job waits the lock's 3 s, then gives up.
        for (auto& answers : signins) {
            ASSERT_TRUE(answers.wait());
            EXPECT_EQ(error_of(answers.answers().at(0)), "busy");
        }
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NEAR(waited, 3.0, 0.5);
    });
    ASSERT_TRUE(ctl.answers().at(0)) << ctl.answers().at(0).error();
    EXPECT_EQ(window->calls(), (std::vector<std::string> { "show", "focus" }));
}

TEST(StartJobTest, EveryJobAnswersOnceAndOneThatNeverEndsIsWorker)
{
    auto run_now = [](std::function<void()> job) { job(); };
    auto drop = [](std::function<void()>) { };
    auto refuse = [](std::function<void()>) { throw std::runtime_error("no thread"); };
    auto ok = [] { return detail::JobResult(true); };
    auto failed = [] { return detail::JobResult(std::unexpected(signin::SigninError::other("bad-reply"))); };
    auto throws = []() -> detail::JobResult { throw std::runtime_error("job"); };
    auto then_throws = [](detail::JobResult) -> webview::Answer { throw std::runtime_error("then"); };

    struct Case {
        std::string name;
        detail::Post post;
        std::function<detail::JobResult()> job;
        detail::Then then;
        std::string shown;
    };
    for (auto const& c : std::vector<Case> {
             { "ran", run_now, ok, {}, "true" },
             { "failed", run_now, failed, {}, "error: bad-reply" },
             { "then_makes_the_answer", run_now, ok, [](detail::JobResult) { return webview::Answer("x"); }, "\"x\"" },
             { "dropped_unrun", drop, ok, {}, "error: worker" },
             { "not_startable", refuse, ok, {}, "error: worker" },
             { "job_threw", run_now, throws, {}, "error: worker" },
             { "then_threw", run_now, ok, then_throws, "error: worker" },
         }) {
        SCOPED_TRACE(c.name);
        int answers = 0;
        webview::Answer answer;
        detail::start_job(c.post, webview::Resolver([&](webview::Answer a) { ++answers, answer = std::move(a); }), c.job,
            c.then);
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(shown(answer), c.shown);
    }
}

} // namespace
} // namespace tavik::shell::test
