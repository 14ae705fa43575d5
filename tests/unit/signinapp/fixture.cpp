/*
 * Sets up the service side of the sign-in tests: a local HTTPS server with canned replies for four
 * paths, and an in-memory vault that holds the shared record. SetUp() points the sign-in code at
 * both, and TearDown() takes that back. Each request is noted with the state of the lock and the
 * vault at that moment, so a test can check the order of steps as well as the result. Server
 * threads and the test share the replies and notes under one mutex.
 */
#include "tests/unit/signinapp/fixture.h"

#include <cstdlib>
#include <fstream>

#include "src/signin_app.h"

namespace tavik::shell::test {

void SigninAppTest::SetUp()
{
    ::setenv("TAVIK_SIGNIN_DIR", m_dir.c_str(), 1);
    ::unsetenv("TAVIK_SHARED_SIGNIN");
    // This value is global to the process, so a sign-out in an earlier test would otherwise carry
    // over into this one.
    LAST_SIGNED_OUT_AT.exchange(0);

    // By default every call succeeds. The bodies are joined as plain text, so the tokens and names
    // must not need JSON escaping.
    m_replies = {
        { refresh_path, { 200, R"({"token":")" + access_token + R"(","refreshToken":")" + renewed_token + R"("})" } },
        { ticket_path, { 200, R"({"ticket":")" + ticket + R"("})" } },
        { redeem_path,
            { 200, R"({"user":{"id":")" + session_user + R"(","token":"access-SESSION-0123","refreshToken":")"
                    + session_token + R"("}})" } },
        { logout_path, { 200, "{}" } },
    };
    for (auto const& path : { refresh_path, ticket_path, redeem_path, logout_path }) {
        m_server.post(path, [this, path](httplib::Request const& request, httplib::Response& response) {
            auto entry = m_vault->get(m_id);
            std::lock_guard lock(m_mutex);
            m_seen.push_back({ path, lock_held(), entry, request.get_header_value("Authorization"), request.body });
            // Looked up at each request, so a reply() made after the server has started still
            // takes effect.
            auto const& r = m_replies[path];
            response.status = r.status;
            if (!r.body.empty())
                response.set_content(r.body, "application/json");
        });
    }
    m_server.start();
    // Set only once the server has started, so the origin handed over is that of a running server.
    detail::set_signin_target_for_tests(SigninTarget { { m_server.origin(), m_server.ca_path().string() }, m_vault });
}

void SigninAppTest::TearDown()
{
    // Without this the next test would still be pointed at this fixture's server and vault.
    detail::set_signin_target_for_tests(std::nullopt);
    ::unsetenv("TAVIK_SIGNIN_DIR");
    ::unsetenv("TAVIK_SHARED_SIGNIN");
}

void SigninAppTest::reply(std::string const& path, Reply value)
{
    std::lock_guard lock(m_mutex);
    m_replies[path] = std::move(value);
}

std::vector<Seen> SigninAppTest::seen() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::vector<std::string> SigninAppTest::seen_paths() const
{
    std::vector<std::string> paths;
    // seen() returns a copy, so the loop runs without holding the lock.
    for (auto const& s : seen())
        paths.push_back(s.path);
    return paths;
}

void SigninAppTest::put_record(std::string const& user, std::string const& token)
{
    auto record = signin::shared_record_new(user, token);
    ASSERT_TRUE(record);
    m_vault->put(m_id, signin::shared_record_to_json(*record));
}

std::optional<signin::SharedRecord> SigninAppTest::stored_record() const
{
    // A missing entry and a text that does not parse both come back as none; a test that must tell
    // them apart has to read the vault itself.
    auto text = m_vault->get(m_id);
    if (!text)
        return std::nullopt;
    return signin::parse_shared_record(*text);
}

void SigninAppTest::write_stamp(std::int64_t stamp)
{
    fs::create_directories(m_dir);
    fs::permissions(m_dir, fs::perms::owner_all);
    // The temporary stream closes at the end of the statement, so the stamp is in the file before
    // this returns.
    std::ofstream(m_dir / "signed-out-at") << stamp << "\n";
}

// googletest allows one capture of stderr at a time, so run must not call this function again.
std::string stderr_of(std::function<void()> const& run)
{
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

} // namespace tavik::shell::test
