// The shared sign-in in the real shell: the start-up hand-off against a real keyring and the
// reaction to a sign-out elsewhere.
#include <gtest/gtest.h>

#include "shared-signin/dir_lock.h"
#include "shared-signin/record.h"
#include "shared-signin/vault.h"
#include "tests/e2e/harness.h"
#include "tests/support/private_keyring.h"
#include "tests/support/process.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace tavik::e2e {
namespace {

using nlohmann::json;

std::string const stored_token = "refresh-STORED-0123456789";
std::string const renewed_token = "refresh-RENEWED-0123456789";
std::string const ticket = "ticket-E2E-0123456789abcdef";

std::string const globals_page = report_page(R"JS(
report({ kind: 'globals', href: location.href, panel: window.__KX_PANEL_URL });
)JS");

bool kind(json const& r, char const* k) { return r.is_object() && r.value("kind", "") == k; }

void reply(int& status, std::string& body, std::string& type, int code, std::string text)
{
    status = code;
    body = std::move(text);
    type = "application/json";
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Shared sign-in on, a keyring of its own and a sign-in directory of its own.
class SigninE2eTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_keyring.use_in_this_process();
        m_env = m_keyring.env();
        m_env["TAVIK_SHARED_SIGNIN"] = std::nullopt;
        m_env["TAVIK_SIGNIN_DIR"] = (sandbox().dir / "signin").string();

        m_service.page("/app/graph", globals_page);
        m_service.route("/api/auth/refresh", [](Request const&, int& status, std::string& body, std::string& type) {
            status = 200;
            type = "application/json";
            body = R"({"token":"access-E2E-0123456789","refreshToken":")" + renewed_token + R"("})";
        });
        m_service.route("/api/sso/ticket", [](Request const&, int& status, std::string& body, std::string& type) {
            status = 200;
            type = "application/json";
            body = R"({"ticket":")" + ticket + R"("})";
        });
        m_service.route("/api/auth/logout", [](Request const&, int& status, std::string& body, std::string& type) {
            status = 200;
            type = "application/json";
            body = "{}";
        });
        m_service.page("/api/sso/session", globals_page);
    }

    fs::path signin_dir() const { return *m_env.at("TAVIK_SIGNIN_DIR"); }

    std::optional<signin::SharedRecord> stored_record()
    {
        auto record = signin::load_record(*signin::system_vault(), signin::vault_id());
        EXPECT_TRUE(record) << record.error();
        return record ? *record : std::nullopt;
    }

    void put_record()
    {
        auto record = signin::shared_record_new("user-1", stored_token);
        ASSERT_TRUE(record);
        auto stored = signin::vault_store(*signin::system_vault(), signin::vault_id(), signin::shared_record_to_json(*record));
        ASSERT_TRUE(stored) << stored.error();
    }

    std::vector<std::string> page_requests()
    {
        std::vector<std::string> paths;
        for (auto const& r : m_service.requests())
            if (r.method == "GET")
                paths.push_back(r.path);
        return paths;
    }

    // The page's report, once the window's first load was the session address.
    std::optional<json> globals_after_handoff(Shell const& shell)
    {
        auto globals = m_service.wait_report([](json const& r) { return kind(r, "globals"); });
        EXPECT_TRUE(globals) << shell.err();
        auto pages = page_requests();
        EXPECT_FALSE(pages.empty());
        if (!globals || pages.empty())
            return std::nullopt;
        EXPECT_EQ(pages.front(),
            "/api/sso/session?ticket=" + ticket + "&next=%2Fapp%2Fgraph%3Fstandalone%3D1%26sv%3D1.0.0.13");
        return globals;
    }

    std::size_t globals_reports()
    {
        std::size_t n = 0;
        for (auto const& r : m_service.reports())
            n += kind(r, "globals") ? 1 : 0;
        return n;
    }

    test::PrivateKeyring m_keyring;
    std::map<std::string, std::optional<std::string>> m_env;
    FakeService m_service;
    Display m_display;
};

TEST_F(SigninE2eTest, StoredRecordHandsOffToTheSessionAddress)
{
    put_record();
    Shell shell(m_display, {}, m_env);

    auto globals = globals_after_handoff(shell);
    ASSERT_TRUE(globals);
    EXPECT_EQ((*globals)["panel"], panel_url());
    EXPECT_NE(shell.err().find("[tavik-signin] start: shared session \u2192 ticket hand-off\n"), std::string::npos)
        << shell.err();
    EXPECT_EQ(shell.err().find(ticket), std::string::npos);

    auto record = signin::load_record(*signin::system_vault(), signin::vault_id());
    ASSERT_TRUE(record) << record.error();
    ASSERT_TRUE(*record);
    EXPECT_EQ((*record)->refresh_token, renewed_token);
}

TEST_F(SigninE2eTest, NoRecordLeavesThePageToItsOwnSignIn)
{
    Shell shell(m_display, {}, m_env);
    auto globals = m_service.wait_report([](json const& r) { return kind(r, "globals"); });
    ASSERT_TRUE(globals) << shell.err();
    EXPECT_EQ((*globals)["href"], panel_url());
    EXPECT_NE(shell.err().find("[tavik-signin] start: own sign-in (no-record)\n"), std::string::npos) << shell.err();
    for (auto const& r : m_service.requests())
        EXPECT_NE(r.path, "/api/auth/refresh");
}

TEST_F(SigninE2eTest, SignOutElsewhereReloadsTheStartAddress)
{
    put_record();
    Shell shell(m_display, {}, m_env);
    ASSERT_TRUE(m_service.wait_report([](json const& r) { return kind(r, "globals"); })) << shell.err();

    // Another process signs out everywhere while the app is open.
    auto signout = test::run_process({ shell_executable().string(), "--tavik-signout" }, { .env = m_env });
    ASSERT_EQ(signout.exit_code, 0) << signout.err;
    EXPECT_EQ(signout.out, "shared sign-in: signed out (record removed)\n");

    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (globals_reports() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_GE(globals_reports(), 2u) << shell.err();
    EXPECT_EQ(page_requests().back(), "/app/graph?standalone=1&sv=1.0.0.13");
    EXPECT_NE(shell.err().find("[tavik-signin] signed out elsewhere: clearing this app's cookies and showing the "
                               "sign-in wall\n"),
        std::string::npos)
        << shell.err();
}

TEST_F(SigninE2eTest, SwitchedOffAtStartNothingReactsToASignOut)
{
    m_env["TAVIK_SHARED_SIGNIN"] = " 0 ";
    Shell shell(m_display, {}, m_env);
    ASSERT_TRUE(m_service.wait_report([](json const& r) { return kind(r, "globals"); })) << shell.err();
    auto signout = test::run_process({ shell_executable().string(), "--tavik-signout" }, { .env = m_env });
    ASSERT_EQ(signout.exit_code, 0) << signout.err;

    // Past a watcher's tick: no reaction, no reload.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(globals_reports(), 1u);
    EXPECT_EQ(shell.err().find("signed out elsewhere"), std::string::npos) << shell.err();
    EXPECT_NE(shell.err().find("[tavik-signin] start: off\n"), std::string::npos);
}

// A refusal of the service during the hand-off ends the shared sign-in for every app: the
// record goes, and the window opens on the start address.
TEST_F(SigninE2eTest, HandOffRefusalDeletesTheRecord)
{
    struct Case {
        std::string name;
        int refresh_status;
        int ticket_status;
    };
    for (auto const& c : std::vector<Case> { { "refresh_401", 401, 200 }, { "refresh_403", 403, 200 },
             { "ticket_403", 200, 403 } }) {
        SCOPED_TRACE(c.name);
        put_record();
        m_service.route("/api/auth/refresh", [&](Request const&, int& status, std::string& body, std::string& type) {
            reply(status, body, type, c.refresh_status,
                R"({"token":"access-E2E-0123456789","refreshToken":")" + renewed_token + R"("})");
        });
        m_service.route("/api/sso/ticket", [&](Request const&, int& status, std::string& body, std::string& type) {
            reply(status, body, type, c.ticket_status, R"({"ticket":")" + ticket + R"("})");
        });
        auto before = globals_reports();
        Shell shell(m_display, {}, m_env);
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (globals_reports() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_GT(globals_reports(), before) << shell.err();
        EXPECT_EQ(m_service.reports().back()["href"], panel_url());
        EXPECT_NE(shell.err().find("[tavik-signin] start: own sign-in (refused)\n"), std::string::npos) << shell.err();
        EXPECT_EQ(stored_record(), std::nullopt);
    }
}

// Another app keeps the lock: the hand-off gives up after its 3 s and the window opens on the
// start address, with the record left as it was.
TEST_F(SigninE2eTest, HandOffWithTheLockBusyOpensTheStartAddressAfterTheTimeout)
{
    put_record();
    auto other = signin::acquire_device_lock(signin_dir(), std::chrono::milliseconds(0));
    ASSERT_TRUE(other);
    auto start = std::chrono::steady_clock::now();
    Shell shell(m_display, {}, m_env);
    auto globals = m_service.wait_report([](json const& r) { return kind(r, "globals"); });
    double waited = seconds_since(start);
    ASSERT_TRUE(globals) << shell.err();
    EXPECT_EQ((*globals)["href"], panel_url());
    EXPECT_GE(waited, 3.0);
    EXPECT_NE(shell.err().find("[tavik-signin] start: own sign-in (busy)\n"), std::string::npos) << shell.err();
    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, stored_token);
}

// The hand-off ends after the window is up (the service holds the refresh
// until the test has seen the window): the window loads nothing meanwhile,
// and its first load is still the session address.
TEST_F(SigninE2eTest, LateHandOffIsStillTheWindowsFirstLoad)
{
    put_record();
    auto gate = std::make_shared<std::promise<void>>();
    auto opened = gate->get_future().share();
    m_service.route("/api/auth/refresh", [opened](Request const&, int& status, std::string& body, std::string& type) {
        opened.wait_for(6s);
        status = 200;
        type = "application/json";
        body = R"({"token":"access-E2E-0123456789","refreshToken":")" + renewed_token + R"("})";
    });
    Shell shell(m_display, {}, m_env);
    for (int i = 0; i < 50 && m_display.window_property("Graph Database", "WM_NAME").empty(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(m_display.window_property("Graph Database", "WM_NAME").empty());
    EXPECT_TRUE(page_requests().empty());
    gate->set_value();

    EXPECT_TRUE(globals_after_handoff(shell));
}

// The collection is locked and the user refuses to unlock it: the record is there but cannot
// be read or deleted. That is a store failure everywhere, never "no record", and no sign-out
// is announced.
TEST_F(SigninE2eTest, LockedKeyringIsNoVaultAndKeepsTheRecord)
{
    put_record();
    ASSERT_TRUE(m_keyring.lock_refusing_unlock());
    auto const service_name = signin::vault_id().service;

    auto read = signin::load_record(*signin::system_vault(), signin::vault_id());
    EXPECT_FALSE(read);
    auto deleted = signin::vault_delete(*signin::system_vault(), signin::vault_id());
    EXPECT_FALSE(deleted);

    auto state = test::run_process({ shell_executable().string(), "--tavik-signin-state" }, { .env = m_env });
    EXPECT_EQ(state.exit_code, 0);
    EXPECT_EQ(state.out, "shared sign-in: signed out\n");
    auto signout = test::run_process({ shell_executable().string(), "--tavik-signout" }, { .env = m_env });
    EXPECT_EQ(signout.exit_code, 2);
    EXPECT_EQ(signout.out, "");
    EXPECT_EQ(signout.err, "shared sign-in: sign-out failed (no-vault)\n");

    Shell shell(m_display, {}, m_env);
    ASSERT_TRUE(m_service.wait_report([](json const& r) { return kind(r, "globals"); })) << shell.err();
    EXPECT_NE(shell.err().find("[tavik-signin] start: own sign-in (no-vault)\n"), std::string::npos) << shell.err();

    EXPECT_EQ(m_keyring.count_items(service_name, "shared"), 1);
    EXPECT_FALSE(fs::exists(signin_dir() / "signed-out-at"));
}

// The five sign-in commands from the panel page through the real channel, against the fake
// service: every answer and error code they give there, the argument errors, and
// forget_here's reset of the window.
TEST_F(SigninE2eTest, PageCommandsAnswerThroughTheChannel)
{
    std::string const page_token = "refresh-PAGE-0123456789";
    m_service.route("/api/sso/ticket", [](Request const& r, int& status, std::string& body, std::string& type) {
        auto auth = r.headers.contains("Authorization") ? r.headers.at("Authorization") : std::string();
        if (auth.starts_with("Bearer refuse-"))
            return reply(status, body, type, 401, "");
        if (auth.starts_with("Bearer down-"))
            return reply(status, body, type, 500, "{}");
        if (auth.starts_with("Bearer garbled-"))
            return reply(status, body, type, 200, "not json");
        reply(status, body, type, 200, R"({"ticket":"ticket-ok-0123456789"})");
    });
    m_service.route("/api/sso/client-session", [&](Request const& r, int& status, std::string& body, std::string& type) {
        auto ticket_sent = json::parse(r.body, nullptr, false).value("ticket", "");
        if (ticket_sent.starts_with("ticket-refused-"))
            return reply(status, body, type, 403, "");
        std::string id = ticket_sent.starts_with("ticket-baduser-") ? "no spaces!" : "user-9";
        reply(status, body, type, 200,
            R"({"user":{"id":")" + id + R"(","token":"access-S","refreshToken":")" + page_token + R"("}})");
    });
    // The commands run on the first load; the reload of forget_here gets the plain page.
    auto loads = std::make_shared<std::atomic<int>>(0);
    std::string const commands = report_page(R"JS(
      var steps = [
        ['state_out', 'tavik_signin_state', {}],
        ['blank_access', 'tavik_signin_mint', { access: ' 	 ' }],
        ['blank_ticket', 'tavik_signin_share', { ticket: '' }],
        ['missing_access', 'tavik_signin_mint', {}],
        ['ticket_not_text', 'tavik_signin_share', { ticket: 5 }],
        ['mint_refused', 'tavik_signin_mint', { access: 'refuse-0123456789' }],
        ['mint_down', 'tavik_signin_mint', { access: 'down-0123456789' }],
        ['mint_garbled', 'tavik_signin_mint', { access: 'garbled-0123456789' }],
        ['share_refused', 'tavik_signin_share', { ticket: 'ticket-refused-0123456789' }],
        ['share_bad_user', 'tavik_signin_share', { ticket: 'ticket-baduser-0123456789' }],
        ['mint_ok', 'tavik_signin_mint', { access: 'access-ok-0123456789' }],
        ['state_in', 'tavik_signin_state', {}],
        ['forget_found', 'tavik_signin_forget', {}],
        ['forget_none', 'tavik_signin_forget', {}],
        ['share_ok', 'tavik_signin_share', { ticket: 'ticket-ok-0123456789' }],
      ];
      (async function () {
        var answers = {};
        for (var i = 0; i < steps.length; ++i) {
          try {
            var v = await window.__TAVIK_SHELL__.core.invoke(steps[i][1], steps[i][2]);
            answers[steps[i][0]] = { value: v === undefined ? null : v };
          } catch (e) {
            answers[steps[i][0]] = { error: String(e) };
          }
        }
        await report({ kind: 'answers', answers: answers });
        window.__TAVIK_SHELL__.core.invoke('tavik_signin_forget_here', {});
      })();
    )JS");
    m_service.route("/app/graph", [loads, commands](Request const&, int&, std::string& body, std::string&) {
        body = loads->fetch_add(1) == 0 ? commands : globals_page;
    });

    Shell shell(m_display, {}, m_env);
    auto reported = m_service.wait_report([](json const& r) { return kind(r, "answers"); }, 60s);
    ASSERT_TRUE(reported) << shell.err();
    auto const& answers = (*reported)["answers"];
    auto value = [&](char const* step) { return answers[step].value("value", json()); };
    auto error = [&](char const* step) { return answers[step].value("error", std::string()); };

    EXPECT_EQ(value("state_out"), json({ { "signed_in", false } }));
    EXPECT_EQ(error("blank_access"), "bad-token");
    EXPECT_EQ(error("blank_ticket"), "bad-ticket");
    EXPECT_NE(error("missing_access").find("access"), std::string::npos) << answers.dump();
    EXPECT_NE(error("ticket_not_text").find("ticket"), std::string::npos) << answers.dump();
    EXPECT_EQ(error("mint_refused"), "refused");
    EXPECT_EQ(error("mint_down"), "unavailable");
    EXPECT_EQ(error("mint_garbled"), "bad-reply");
    EXPECT_EQ(error("share_refused"), "refused");
    EXPECT_EQ(error("share_bad_user"), "no-vault");
    EXPECT_EQ(value("mint_ok"), true);
    EXPECT_EQ(value("state_in"), json({ { "signed_in", true } }));
    EXPECT_EQ(value("forget_found"), true);
    EXPECT_EQ(value("forget_none"), false);
    EXPECT_EQ(value("share_ok"), true);

    // forget_here: signed out everywhere, and the window reloads the panel address.
    ASSERT_TRUE(m_service.wait_report([](json const& r) { return kind(r, "globals"); })) << shell.err();
    auto pages = page_requests();
    EXPECT_EQ(std::count(pages.begin(), pages.end(), "/app/graph?standalone=1&sv=1.0.0.13"), 2) << answers.dump();
    EXPECT_EQ(stored_record(), std::nullopt);
    EXPECT_NE(shell.err().find("[tavik-signin] forget: this app clears its cookies now\n"), std::string::npos)
        << shell.err();
    EXPECT_EQ(shell.err().find(page_token), std::string::npos);
}

// A sign-out elsewhere reaches a window that gains the focus at once, not at the watcher's
// next tick. The watcher's phase is found first from a reaction of its own.
TEST_F(SigninE2eTest, FocusGainedReactsBeforeTheWatchersNextTick)
{
    std::string const title = "Graph Database";
    std::string const reaction = "[tavik-signin] signed out elsewhere";
    Shell shell(m_display, {}, m_env);
    ASSERT_TRUE(m_service.wait_report([](json const& r) { return kind(r, "globals"); })) << shell.err();
    auto reactions = [&] {
        std::size_t n = 0;
        auto err = shell.err();
        for (auto at = err.find(reaction); at != std::string::npos; at = err.find(reaction, at + 1))
            ++n;
        return n;
    };
    auto wait_reactions = [&](std::size_t n) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (reactions() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return std::chrono::steady_clock::now();
    };

    // Each round: away, a reaction of the watcher (its tick), then a new sign-out and the focus
    // back. A round whose focus came too late to tell the two apart (a loaded machine) is
    // tried again.
    bool measured = false;
    for (std::size_t round = 0; round < 3 && !measured; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_display.iconify(title));
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(signin::write_signed_out_at(signin_dir(), signin::now_ms()));
        auto tick = wait_reactions(2 * round + 1);
        ASSERT_EQ(reactions(), 2 * round + 1) << shell.err();

        ASSERT_TRUE(signin::write_signed_out_at(signin_dir(), signin::now_ms()));
        ASSERT_TRUE(m_display.activate(title));
        auto focused = std::chrono::steady_clock::now();
        auto reacted = wait_reactions(2 * round + 2);
        ASSERT_EQ(reactions(), 2 * round + 2) << shell.err();
        if (focused - tick > 900ms)
            continue;
        measured = true;
        EXPECT_LT(reacted - tick, 1300ms) << "came with the watcher's tick, not with the focus";
        EXPECT_LT(reacted - focused, 400ms);
    }
    EXPECT_TRUE(measured) << "the focus never came back early in a period";
}

} // namespace
} // namespace tavik::e2e
