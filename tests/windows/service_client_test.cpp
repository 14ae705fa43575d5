// The service calls over WinHTTP, under wine, against the sign-in test service that runs on
// the Linux side of this machine (its CA is put into this prefix's CurrentUser Root store).
#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "shared-signin/service_client.h"
#include "tests/windows/support.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace tavik::signin;
using json = nlohmann::json;

namespace {

std::string const refresh_token = "refresh-TOKEN-0123456789";
std::string const access_token = "access.TOKEN/0123456789=";

std::string fixture_file(char const* name)
{
    auto dir = tavik::os::get_env("TAVIK_TEST_SERVICE_DIR");
    std::ifstream file(tavik::os::path_from_utf8(dir.value_or("")) / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// The service's CA in the CurrentUser Root store, where WinHTTP's chain check finds it.
void trust_test_ca()
{
    auto pem = fixture_file("ca.pem");
    DWORD size = 0;
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr));
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
        CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(root, 0);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ServiceClientTest : public testing::Test {
protected:
    static void SetUpTestSuite() { trust_test_ca(); }

    // Every call goes below /<kind>/, which picks the service's answer.
    HttpClient client(std::string const& kind) { return http_client({ m_origin + "/" + kind, "" }); }

    // What the service saw below /<kind>/.
    std::vector<json> seen(std::string const& kind)
    {
        auto log = http_client({ m_origin, "" }).post("/log", "{}", {});
        EXPECT_TRUE(log);
        auto value = read_reply(*log);
        EXPECT_TRUE(value);
        std::vector<json> mine;
        for (auto const& request : *value) {
            if (request["path"].get<std::string>().starts_with("/" + kind + "/"))
                mine.push_back(request);
        }
        return mine;
    }

    std::string m_origin = fixture_file("origin");
};

struct StatusCase {
    std::string name;
    std::string kind;
    NetError error;
};
void PrintTo(StatusCase const& c, std::ostream* out) { *out << c.name; }

class ReplyStatusTest : public ServiceClientTest, public testing::WithParamInterface<StatusCase> { };

TEST_P(ReplyStatusTest, JudgesTheReply)
{
    auto http = client(GetParam().kind);
    auto refreshed = refresh_session(http, refresh_token);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), GetParam().error);
    auto minted = mint_ticket(http, access_token);
    ASSERT_FALSE(minted);
    EXPECT_EQ(minted.error(), GetParam().error);
    auto redeemed = redeem_ticket(http, "TICKET-0123456789abcdef");
    ASSERT_FALSE(redeemed);
    EXPECT_EQ(redeemed.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ReplyStatusTest, testing::Values(
    StatusCase { "unauthorized_html", "s401", NetError::Refused },
    StatusCase { "forbidden_html", "s403", NetError::Refused },
    StatusCase { "server_error", "s500", NetError::Offline },
    StatusCase { "not_found", "s404", NetError::Offline },
    StatusCase { "redirect_not_followed", "s302", NetError::Offline },
    StatusCase { "no_content", "s204", NetError::BadReply },
    StatusCase { "not_json", "notjson", NetError::BadReply },
    StatusCase { "json_array", "array", NetError::BadReply },
    StatusCase { "wrong_types", "types", NetError::BadReply }),
    [](auto const& test) { return test.param.name; });

TEST_F(ServiceClientTest, CallsSendTheirBodiesAndHeadersAndReadTheReplies)
{
    auto kind = tavik::wintest::unique_name("calls-");
    auto http = client(kind);
    auto refreshed = refresh_session(http, refresh_token);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->token, "a");
    EXPECT_EQ(refreshed->refresh_token, "b");
    auto minted = mint_ticket(http, access_token);
    ASSERT_TRUE(minted);
    EXPECT_EQ(*minted, "TICKET-0123456789abcdef");
    auto session = redeem_ticket(http, "TICKET-0123456789abcdef");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "u-1");
    logout(http, refresh_token);

    auto requests = seen(kind);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["path"], "/" + kind + "/api/auth/refresh");
    EXPECT_EQ(requests[0]["body"], R"({"refreshToken":"refresh-TOKEN-0123456789"})");
    EXPECT_EQ(requests[1]["path"], "/" + kind + "/api/sso/ticket");
    EXPECT_EQ(requests[1]["body"], R"({"panel":"ovra-desktop"})");
    EXPECT_EQ(requests[1]["authorization"], "Bearer " + access_token);
    EXPECT_EQ(requests[2]["body"], R"({"ticket":"TICKET-0123456789abcdef"})");
    EXPECT_EQ(requests[3]["path"], "/" + kind + "/api/auth/logout");
    EXPECT_EQ(requests[3]["body"], R"({"everywhere":true,"refreshToken":"refresh-TOKEN-0123456789"})");
    for (auto const& request : requests) {
        EXPECT_EQ(request["content_type"], "application/json");
        EXPECT_EQ(request["user_agent"], "TavikDesktop-Signin/0.1.0");
        EXPECT_EQ(request["expect"], false);
    }
    EXPECT_EQ(requests[0]["authorization"], "");
}

TEST_F(ServiceClientTest, TokenThatCannotBeAHeaderIsNotSent)
{
    auto kind = tavik::wintest::unique_name("header-");
    auto http = client(kind);
    for (std::string bad : { std::string("abc\r\nX-Injected: 1"), std::string("a\x01") }) {
        auto minted = mint_ticket(http, bad);
        ASSERT_FALSE(minted);
        EXPECT_EQ(minted.error(), NetError::Offline);
    }
    EXPECT_TRUE(seen(kind).empty());
}

TEST_F(ServiceClientTest, ServerOutsideTheTrustStoreAndClosedPortAreOffline)
{
    for (std::string origin : { fixture_file("untrusted_origin"), std::string("https://127.0.0.1:1") }) {
        auto refreshed = refresh_session(http_client({ origin, "" }), refresh_token);
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error(), NetError::Offline);
    }
}

// The time limits: each of these takes the length of its limit.
TEST_F(ServiceClientTest, ServerThatNeverAnswersIsOfflineAfterTheConnectLimit)
{
    auto start = std::chrono::steady_clock::now();
    auto refreshed = refresh_session(http_client({ fixture_file("silent_origin"), "" }), refresh_token);
    double waited = seconds_since(start);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), NetError::Offline);
    EXPECT_GE(waited, 3.5);
    EXPECT_LT(waited, 8.0);
}

struct LateCase {
    std::string name;
    std::string kind;
    NetError error;
};
void PrintTo(LateCase const& c, std::ostream* out) { *out << c.name; }

class LateReplyTest : public ServiceClientTest, public testing::WithParamInterface<LateCase> { };

// A head later than the 8 s request limit, or a body that trickles past its own 8 s.
TEST_P(LateReplyTest, EndsAtTheLimit)
{
    auto start = std::chrono::steady_clock::now();
    auto refreshed = refresh_session(client(GetParam().kind), refresh_token);
    double waited = seconds_since(start);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), GetParam().error);
    EXPECT_GE(waited, 7.5);
    EXPECT_LT(waited, 12.0);
}

INSTANTIATE_TEST_SUITE_P(Limits, LateReplyTest, testing::Values(
    LateCase { "head_after_the_request_limit", "slowhead", NetError::Offline },
    LateCase { "body_trickling_past_the_read_limit", "trickle", NetError::BadReply }),
    [](auto const& test) { return test.param.name; });

TEST_F(ServiceClientTest, BodyWithinTheReadLimitIsRead)
{
    auto refreshed = refresh_session(client("steady"), refresh_token);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->token, "a");
}

} // namespace
