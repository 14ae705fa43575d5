// The four service calls against a real HTTPS server on loopback with a test CA.
#include "shared-signin/service_client.h"

#include "tests/support/https_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tavik::signin;
using namespace std::chrono_literals;
using tavik::test::LoopbackHttpsServer;
using Request = httplib::Request;
using Response = httplib::Response;

namespace {

std::string const refresh_token = "refresh-TOKEN-0123456789";
std::string const access_token = "access.TOKEN/0123456789=";
std::string const ticket = "TICKET-0123456789abcdef";

class ServiceClientTest : public testing::Test {
protected:
    // Answers every call's path with `status` and `body`.
    void answer(int status, std::string body, std::string type = "application/json")
    {
        for (char const* path : { "/api/auth/refresh", "/api/sso/ticket", "/api/sso/client-session", "/api/auth/logout" }) {
            m_server.post(path, [=](Request const&, Response& response) {
                response.status = status;
                if (!body.empty())
                    response.set_content(body, type);
            });
        }
        m_server.start();
    }

    HttpClient client() { return http_client({ m_server.origin(), m_server.ca_path().string() }); }

    LoopbackHttpsServer m_server;
};

struct StatusCase {
    std::string name;
    int status;
    std::string body;
    NetError error;
};
void PrintTo(StatusCase const& c, std::ostream* out) { *out << c.name; }

class ReplyStatusTest : public ServiceClientTest, public testing::WithParamInterface<StatusCase> { };

TEST_P(ReplyStatusTest, JudgesTheReply)
{
    auto const& c = GetParam();
    answer(c.status, c.body, "text/html");
    auto http = client();
    auto refreshed = refresh_session(http, refresh_token);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), c.error);
    auto minted = mint_ticket(http, access_token);
    ASSERT_FALSE(minted);
    EXPECT_EQ(minted.error(), c.error);
    auto redeemed = redeem_ticket(http, ticket);
    ASSERT_FALSE(redeemed);
    EXPECT_EQ(redeemed.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ReplyStatusTest, testing::Values(
    StatusCase { "unauthorized_html", 401, "<html>no</html>", NetError::Refused },
    StatusCase { "forbidden_html", 403, "<html>no</html>", NetError::Refused },
    StatusCase { "server_error", 500, R"({"token":"a","refreshToken":"b"})", NetError::Offline },
    StatusCase { "not_found", 404, "", NetError::Offline },
    StatusCase { "redirect_not_followed", 302, "", NetError::Offline },
    StatusCase { "no_content", 204, "", NetError::BadReply },
    StatusCase { "not_json", 200, "{token", NetError::BadReply },
    StatusCase { "json_array", 200, "[]", NetError::BadReply },
    StatusCase { "wrong_types", 200, R"({"token":1,"refreshToken":null,"ticket":7,"user":"x"})", NetError::BadReply }),
    [](auto const& test) { return test.param.name; });

TEST_F(ServiceClientTest, RefreshSendsTheTokenAndReadsBothStrings)
{
    answer(200, R"({"token":"","refreshToken":"","extra":1})");
    auto http = client();
    auto refreshed = refresh_session(http, refresh_token);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->token, "");
    EXPECT_EQ(refreshed->refresh_token, "");

    auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/auth/refresh");
    EXPECT_EQ(seen[0].body, R"({"refreshToken":"refresh-TOKEN-0123456789"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), "TavikDesktop-Signin/0.1.0");
    EXPECT_FALSE(seen[0].has_header("Authorization"));
}

TEST_F(ServiceClientTest, LongTokenGoesOutWithoutWaitingForContinue)
{
    answer(200, R"({"token":"a","refreshToken":"b"})");
    auto http = client();
    std::string long_token(4096, 'x');
    ASSERT_TRUE(refresh_session(http, long_token));
    auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"refreshToken":")" + long_token + R"("})");
    EXPECT_FALSE(seen[0].has_header("Expect"));
}

TEST_F(ServiceClientTest, MintSendsBearerAndPanel)
{
    m_server.post("/api/sso/ticket", [](Request const& request, Response& response) {
        // The ticket's length follows the request, to test both sides of 16 bytes.
        auto length = request.get_header_value("Authorization") == "Bearer " + access_token ? 16u : 15u;
        response.set_content(R"({"ticket":")" + std::string(length, 'T') + R"("})", "application/json");
    });
    m_server.start();
    auto http = client();
    auto minted = mint_ticket(http, access_token);
    ASSERT_TRUE(minted);
    EXPECT_EQ(*minted, std::string(16, 'T'));
    auto short_ticket = mint_ticket(http, "other-access-token");
    ASSERT_FALSE(short_ticket);
    EXPECT_EQ(short_ticket.error(), NetError::BadReply);

    auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/sso/ticket");
    EXPECT_EQ(seen[0].body, R"({"panel":"ovra-desktop"})");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + access_token);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), "TavikDesktop-Signin/0.1.0");
}

// The start-up hand-off's two calls: one TLS connection, also through a
// copy of the client.
TEST_F(ServiceClientTest, ConsecutiveCallsShareOneConnection)
{
    m_server.keep_connections_open();
    m_server.post("/api/auth/refresh", [](Request const&, Response& response) {
        response.set_content(R"({"token":"a","refreshToken":"b"})", "application/json");
    });
    m_server.post("/api/sso/ticket", [](Request const&, Response& response) {
        response.set_content(R"({"ticket":")" + ticket + R"("})", "application/json");
    });
    m_server.start();
    auto http = client();
    ASSERT_TRUE(refresh_session(http, refresh_token));
    auto copy = http;
    ASSERT_TRUE(mint_ticket(copy, access_token));

    auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

TEST_F(ServiceClientTest, TokenThatCannotBeAHeaderIsNotSent)
{
    answer(200, R"({"ticket":"0123456789abcdef"})");
    auto http = client();
    for (std::string bad : { std::string("abc\r\nX-Injected: 1"), std::string("abc\ndef"), std::string("a\x01"), std::string("a\x7F") }) {
        SCOPED_TRACE(bad);
        auto minted = mint_ticket(http, bad);
        ASSERT_FALSE(minted);
        EXPECT_EQ(minted.error(), NetError::Offline);
    }
    EXPECT_TRUE(m_server.requests().empty());
}

struct RedeemCase {
    std::string name;
    std::string body;
    bool accepted;
};
void PrintTo(RedeemCase const& c, std::ostream* out) { *out << c.name; }

class RedeemTest : public ServiceClientTest, public testing::WithParamInterface<RedeemCase> { };

TEST_P(RedeemTest, ChecksTheUser)
{
    answer(200, GetParam().body);
    auto http = client();
    auto session = redeem_ticket(http, ticket);
    ASSERT_EQ(session.has_value(), GetParam().accepted);
    if (!session) {
        EXPECT_EQ(session.error(), NetError::BadReply);
    }
    auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/sso/client-session");
    EXPECT_EQ(seen[0].body, R"({"ticket":"TICKET-0123456789abcdef"})");
}

INSTANTIATE_TEST_SUITE_P(Replies, RedeemTest, testing::Values(
    RedeemCase { "full", R"({"user":{"id":"u-1","token":"t","refreshToken":"r"}})", true },
    RedeemCase { "empty_token_strings", R"({"user":{"id":"u-1","token":"","refreshToken":""}})", true },
    RedeemCase { "empty_id", R"({"user":{"id":"","token":"t","refreshToken":"r"}})", false },
    RedeemCase { "numeric_id", R"({"user":{"id":7,"token":"t","refreshToken":"r"}})", false },
    RedeemCase { "missing_refresh_token", R"({"user":{"id":"u-1","token":"t"}})", false },
    RedeemCase { "user_not_object", R"({"user":"u-1"})", false },
    RedeemCase { "keys_at_top_level", R"({"id":"u-1","token":"t","refreshToken":"r"})", false }),
    [](auto const& test) { return test.param.name; });

TEST_F(ServiceClientTest, RedeemReturnsTheThreeTexts)
{
    answer(200, R"({"user":{"id":"u-1","token":"tok","refreshToken":"ref"}})");
    auto http = client();
    auto session = redeem_ticket(http, ticket);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "u-1");
    EXPECT_EQ(session->token, "tok");
    EXPECT_EQ(session->refresh_token, "ref");
}

TEST_F(ServiceClientTest, LogoutSendsEverywhereFirstAndIgnoresTheReply)
{
    answer(500, "<html>broken</html>", "text/html");
    auto http = client();
    logout(http, refresh_token);
    auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/auth/logout");
    EXPECT_EQ(seen[0].body, R"({"everywhere":true,"refreshToken":"refresh-TOKEN-0123456789"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(ServiceClientTest, ServerOutsideTheTrustStoreIsOffline)
{
    answer(200, R"({"token":"a","refreshToken":"b"})");
    auto untrusted = http_client({ m_server.origin(), "" });
    auto refreshed = refresh_session(untrusted, refresh_token);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), NetError::Offline);
    EXPECT_TRUE(m_server.requests().empty());
}

TEST(ServiceUnreachableTest, ClosedPortAndUnknownHostAreOffline)
{
    for (std::string origin : { "https://127.0.0.1:1", "https://app.tavik.example" }) {
        SCOPED_TRACE(origin);
        auto http = http_client({ origin, "" });
        auto refreshed = refresh_session(http, refresh_token);
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error(), NetError::Offline);
        logout(http, refresh_token);
    }
}

TEST_F(ServiceClientTest, NoTokenOrTicketInTheLog)
{
    answer(200, R"({"token":"a","refreshToken":"b","ticket":"0123456789abcdef0","user":{"id":"u","token":"t","refreshToken":"r"}})");
    auto http = client();
    testing::internal::CaptureStderr();
    [[maybe_unused]] auto a = refresh_session(http, refresh_token);
    [[maybe_unused]] auto b = mint_ticket(http, access_token);
    [[maybe_unused]] auto c = redeem_ticket(http, ticket);
    logout(http, refresh_token);
    [[maybe_unused]] auto d = mint_ticket(http, access_token + "\n");
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(refresh_token)));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(access_token)));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(ticket)));
    EXPECT_EQ(m_server.requests().size(), 4u);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time limits: these take the length of the limit itself.
TEST(ServiceLimitsTest, ServerThatNeverAnswersIsOfflineAfterTheConnectLimit)
{
    tavik::test::SilentListener silent;
    auto http = http_client({ silent.origin(), "" });
    auto start = std::chrono::steady_clock::now();
    auto refreshed = refresh_session(http, refresh_token);
    double waited = seconds_since(start);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), NetError::Offline);
    EXPECT_GE(waited, 3.5);
    EXPECT_LT(waited, 8.0);
}

TEST_F(ServiceClientTest, HeadLaterThanTheRequestLimitIsOffline)
{
    m_server.post("/api/auth/refresh", [this](Request const&, Response& response) {
        m_server.wait_in_handler(12s);
        response.set_content(R"({"token":"a","refreshToken":"b"})", "application/json");
    });
    m_server.start();
    auto http = client();
    auto start = std::chrono::steady_clock::now();
    auto refreshed = refresh_session(http, refresh_token);
    double waited = seconds_since(start);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), NetError::Offline);
    EXPECT_GE(waited, 7.5);
    EXPECT_LT(waited, 12.0);
}

TEST_F(ServiceClientTest, BodyThatTricklesPastTheReadLimitIsBadReply)
{
    m_server.post("/api/auth/refresh", [this](Request const&, Response& response) {
        // One space every 250 ms for 12 s, then a valid object: late, though well-formed.
        response.set_chunked_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
            if (!m_server.wait_in_handler(250ms))
                return false;
            if (offset < 48) {
                sink.write(" ", 1);
            } else {
                std::string tail = R"({"token":"a","refreshToken":"b"})";
                sink.write(tail.data(), tail.size());
                sink.done();
            }
            return true;
        });
    });
    m_server.start();
    auto http = client();
    auto start = std::chrono::steady_clock::now();
    auto refreshed = refresh_session(http, refresh_token);
    double waited = seconds_since(start);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), NetError::BadReply);
    EXPECT_GE(waited, 7.5);
    EXPECT_LT(waited, 12.0);
}

TEST_F(ServiceClientTest, BodyWithinTheReadLimitIsRead)
{
    m_server.post("/api/auth/refresh", [this](Request const&, Response& response) {
        response.set_chunked_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
            if (!m_server.wait_in_handler(100ms))
                return false;
            if (offset < 10) {
                sink.write(" ", 1);
            } else {
                std::string tail = R"({"token":"a","refreshToken":"b"})";
                sink.write(tail.data(), tail.size());
                sink.done();
            }
            return true;
        });
    });
    m_server.start();
    auto http = client();
    auto refreshed = refresh_session(http, refresh_token);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->token, "a");
}

} // namespace
