// The shared sign-in in the real shell: the start-up hand-off against a real keyring and the
// reaction to a sign-out elsewhere.
#include <gtest/gtest.h>

#include "shared-signin/record.h"
#include "shared-signin/vault.h"
#include "tests/e2e/harness.h"
#include "tests/support/private_keyring.h"
#include "tests/support/process.h"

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

    auto globals = m_service.wait_report([](json const& r) { return kind(r, "globals"); });
    ASSERT_TRUE(globals) << shell.err();
    auto pages = page_requests();
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.front(),
        "/api/sso/session?ticket=" + ticket + "&next=%2Fapp%2Fgraph%3Fstandalone%3D1%26sv%3D1.0.0.13");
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

} // namespace
} // namespace tavik::e2e
