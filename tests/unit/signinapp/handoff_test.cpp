// The start-up hand-off: the record renewed under the lock, a ticket, the session address.
#include "src/signin_app.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shared-signin/dir_lock.h"
#include "src/start_url.h"
#include "tests/unit/signinapp/fixture.h"

namespace tavik::shell::test {
namespace {

using namespace std::chrono_literals;

// What the store holds after the hand-off.
enum class After { Nothing, Stored, Renewed };

struct HandoffCase {
    std::string name;
    bool record { true };
    std::optional<Reply> refresh {};
    std::optional<Reply> ticket {};
    signin::MemoryVault::Failures failures {};
    std::optional<SigninOutcome> outcome {}; // none: a session address
    After after { After::Renewed };
    std::vector<std::string> paths { refresh_path, ticket_path };
};
void PrintTo(HandoffCase const& c, std::ostream* out) { *out << c.name; }

class HandoffTest : public SigninAppTest, public testing::WithParamInterface<HandoffCase> { };

std::string const panel_next = "%2Fapp%2Fgraph%3Fstandalone%3D1%26sv%3D1.0.0.13";

TEST_P(HandoffTest, EndsInOneOutcomeUnderTheLock)
{
    auto const& c = GetParam();
    write_stamp(1234);
    if (c.record)
        put_record();
    if (c.refresh)
        reply(refresh_path, *c.refresh);
    if (c.ticket)
        reply(ticket_path, *c.ticket);
    m_vault->set_failures(c.failures);

    std::expected<std::string, SigninOutcome> result;
    auto log = stderr_of([&] { result = start_handoff(panel_url()); });
    m_vault->set_failures({});

    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 1234);
    if (c.outcome) {
        ASSERT_FALSE(result) << *result;
        EXPECT_EQ(result.error(), *c.outcome);
        EXPECT_EQ(log, "[tavik-signin] start: own sign-in (" + std::string(to_string(*c.outcome)) + ")\n");
    } else {
        ASSERT_TRUE(result) << to_string(result.error());
        EXPECT_EQ(*result, origin() + "/api/sso/session?ticket=" + ticket + "&next=" + panel_next);
        EXPECT_EQ(log, "[tavik-signin] start: shared session \u2192 ticket hand-off\n");
    }
    for (auto const& secret : { stored_token, renewed_token, access_token, ticket })
        EXPECT_EQ(log.find(secret), std::string::npos);

    // The lock was taken, held at every call, and is gone now.
    EXPECT_EQ(seen_paths(), c.paths);
    for (auto const& s : seen()) {
        EXPECT_TRUE(s.lock_held) << s.path;
        if (s.path == refresh_path) {
            EXPECT_EQ(s.body, R"({"refreshToken":")" + stored_token + R"("})");
        }
        if (s.path == ticket_path) {
            EXPECT_EQ(s.authorization, "Bearer " + access_token);
            // The renewed record is stored before the ticket is asked for.
            ASSERT_TRUE(s.stored);
            auto at_ticket = signin::parse_shared_record(*s.stored);
            ASSERT_TRUE(at_ticket);
            EXPECT_EQ(at_ticket->refresh_token, renewed_token);
        }
    }
    EXPECT_TRUE(fs::is_directory(m_dir));
    EXPECT_FALSE(lock_held());

    auto record = stored_record();
    switch (c.after) {
    case After::Nothing:
        EXPECT_EQ(m_vault->get(m_id), std::nullopt);
        break;
    case After::Stored:
        ASSERT_TRUE(record);
        EXPECT_EQ(record->refresh_token, stored_token);
        break;
    case After::Renewed:
        ASSERT_TRUE(record);
        EXPECT_EQ(record->user_id, stored_user);
        EXPECT_EQ(record->refresh_token, renewed_token);
        break;
    }
}

std::string const renewed_body = R"({"token":")" + access_token + R"(","refreshToken":")" + renewed_token + R"("})";

INSTANTIATE_TEST_SUITE_P(Handoff, HandoffTest,
    testing::Values(
        HandoffCase { .name = "session_address_with_the_panel_path" },
        HandoffCase { .name = "no_record_calls_nothing", .record = false, .outcome = SigninOutcome::NoRecord,
            .after = After::Nothing, .paths = {} },
        HandoffCase { .name = "store_unreadable", .failures = { .read = "locked" },
            .outcome = SigninOutcome::NoVault, .after = After::Stored, .paths = {} },
        HandoffCase { .name = "refresh_401_deletes", .refresh = Reply { 401, "{}" },
            .outcome = SigninOutcome::Refused, .after = After::Nothing, .paths = { refresh_path } },
        HandoffCase { .name = "refresh_403_deletes", .refresh = Reply { 403, "" },
            .outcome = SigninOutcome::Refused, .after = After::Nothing, .paths = { refresh_path } },
        HandoffCase { .name = "refresh_500_keeps", .refresh = Reply { 500, "{}" },
            .outcome = SigninOutcome::Offline, .after = After::Stored, .paths = { refresh_path } },
        HandoffCase { .name = "refresh_without_refresh_token_keeps",
            .refresh = Reply { 200, R"({"token":")" + access_token + R"("})" }, .outcome = SigninOutcome::Offline,
            .after = After::Stored, .paths = { refresh_path } },
        HandoffCase { .name = "refresh_not_json_keeps", .refresh = Reply { 200, "<html>" },
            .outcome = SigninOutcome::Offline, .after = After::Stored, .paths = { refresh_path } },
        HandoffCase { .name = "renewed_token_breaks_the_rules",
            .refresh = Reply { 200, R"({"token":")" + access_token + R"(","refreshToken":"short"})" },
            .outcome = SigninOutcome::NoVault, .after = After::Stored, .paths = { refresh_path } },
        HandoffCase { .name = "store_write_fails", .failures = { .write = "read-only" },
            .outcome = SigninOutcome::NoVault, .after = After::Stored, .paths = { refresh_path } },
        HandoffCase { .name = "ticket_403_deletes_the_renewed_record", .ticket = Reply { 403, "{}" },
            .outcome = SigninOutcome::Refused, .after = After::Nothing },
        HandoffCase { .name = "ticket_503_keeps_the_renewed_record", .ticket = Reply { 503, "" },
            .outcome = SigninOutcome::Offline },
        HandoffCase { .name = "ticket_too_short", .ticket = Reply { 200, R"({"ticket":"short"})" },
            .outcome = SigninOutcome::Offline }),
    [](auto const& test) { return test.param.name; });

// A token that cannot stand in a header never leaves: a transport failure.
TEST_F(SigninAppTest, TicketTransportFailureKeepsTheRenewedRecord)
{
    put_record();
    reply(refresh_path, { 200, R"({"token":"access\nInjected: 1","refreshToken":")" + renewed_token + R"("})" });
    std::expected<std::string, SigninOutcome> result;
    auto log = stderr_of([&] { result = start_handoff(panel_url()); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SigninOutcome::Offline);
    EXPECT_EQ(log, "[tavik-signin] start: own sign-in (offline)\n");
    EXPECT_EQ(seen_paths(), std::vector<std::string> { refresh_path });
    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, renewed_token);
    EXPECT_FALSE(lock_held());
}

TEST_F(SigninAppTest, HeldLockIsBusyButTheStampIsTaken)
{
    put_record();
    write_stamp(987654);
    // Reading the record would fail; busy shows it was never read.
    m_vault->set_failures({ .read = "must not be read" });
    auto other = signin::acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(other);

    std::expected<std::string, SigninOutcome> result;
    auto log = stderr_of([&] { result = start_handoff(panel_url()); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SigninOutcome::Busy);
    EXPECT_EQ(log, "[tavik-signin] start: own sign-in (busy)\n");
    EXPECT_EQ(LAST_SIGNED_OUT_AT.load(), 987654);
    EXPECT_TRUE(seen().empty());
    m_vault->set_failures({});
    EXPECT_TRUE(stored_record());
}

TEST_F(SigninAppTest, NextIsThePathOfTheStartAddress)
{
    put_record();
    auto result = start_handoff("https://example.test:8443/app/other?x=1#top");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, origin() + "/api/sso/session?ticket=" + ticket + "&next=%2Fapp%2Fother%3Fx%3D1%23top");
}

// The hand-off begun before the window: its answer is handed over once,
// taken when it is already there or passed on when it comes.
TEST_F(SigninAppTest, PendingHandoffAnswersOnceEitherWay)
{
    std::string const session = origin() + "/api/sso/session?ticket=" + ticket + "&next=" + panel_next;
    put_record();
    auto early = PendingHandoff::start(panel_url());
    ASSERT_TRUE(early);
    std::optional<PendingHandoff::Result> taken;
    for (int i = 0; i < 500 && !taken; ++i) {
        taken = early->take_if_done();
        if (!taken)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(taken);
    ASSERT_TRUE(*taken);
    EXPECT_EQ(**taken, session);
    EXPECT_FALSE(early->take_if_done());
    EXPECT_FALSE(lock_held());

    // Another holds the device lock until the window would be wired.
    auto held = signin::acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(held);
    std::optional<signin::DeviceLock> other(std::move(*held));
    auto late = PendingHandoff::start(panel_url());
    ASSERT_TRUE(late);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(late->take_if_done());
    std::promise<PendingHandoff::Result> passed;
    late->when_done([&](PendingHandoff::Result const& result) { passed.set_value(result); });
    other.reset();
    auto answer = passed.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto result = answer.get();
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(result->substr(0, result->find("ticket=")), session.substr(0, session.find("ticket=")));
}

} // namespace
} // namespace tavik::shell::test
