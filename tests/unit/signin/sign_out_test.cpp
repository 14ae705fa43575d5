// Sign-out everywhere, with the store in memory and the service on loopback.
#include "shared-signin/sign_out.h"

#include "shared-signin/memory/memory_vault.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sys/stat.h>

using namespace tavik::signin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string const token = "record-TOKEN-0123456789";

class SignOutTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_server.post("/api/auth/logout", [](httplib::Request const&, httplib::Response& response) {
            response.status = 200;
        });
        m_server.start();
    }

    SharedSignin handle(std::string origin = {})
    {
        if (origin.empty())
            origin = m_server.origin();
        return SharedSignin {
            .vault = m_id,
            .dir = m_dir,
            .lock_timeout = 500ms,
            .client = http_client({ origin, m_server.ca_path().string() }),
            .backend = m_vault,
        };
    }

    void put_record()
    {
        auto record = shared_record_new("user-1", token);
        m_vault->put(m_id, shared_record_to_json(*record));
    }

    std::string stamp_text() const
    {
        std::ifstream in(m_dir / "signed-out-at");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void write_stamp(std::string const& text)
    {
        fs::create_directories(m_dir);
        fs::permissions(m_dir, fs::perms::owner_all);
        std::ofstream(m_dir / "signed-out-at") << text;
    }

    tavik::test::TempDir m_tmp;
    fs::path m_dir = m_tmp.path() / "shared";
    VaultId m_id { "test.tavik.desktop.signin", "shared" };
    std::shared_ptr<MemoryVault> m_vault = std::make_shared<MemoryVault>();
    tavik::test::LoopbackHttpsServer m_server;
};

TEST_F(SignOutTest, NoEntryCallsNoServiceAndRaisesTheStamp)
{
    auto before = now_ms();
    auto result = sign_out_everywhere(handle());
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_GE(read_signed_out_at(m_dir), before);
    EXPECT_LE(read_signed_out_at(m_dir), now_ms());
    EXPECT_EQ(stamp_text(), std::to_string(read_signed_out_at(m_dir)) + "\n");
    EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
}

TEST_F(SignOutTest, UnreadableEntryIsDeletedAsNoRecord)
{
    m_vault->put(m_id, "not a record");
    auto result = sign_out_everywhere(handle());
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_EQ(m_vault->get(m_id), std::nullopt);
    EXPECT_GT(read_signed_out_at(m_dir), 0);
}

TEST_F(SignOutTest, RecordIsLoggedOutEverywhereAndRemoved)
{
    put_record();
    auto result = sign_out_everywhere(handle());
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/auth/logout");
    EXPECT_EQ(seen[0].body, R"({"everywhere":true,"refreshToken":")" + token + R"("})");
    EXPECT_EQ(m_vault->get(m_id), std::nullopt);
    EXPECT_GT(read_signed_out_at(m_dir), 0);
}

TEST_F(SignOutTest, UnreachableServiceStillSignsOut)
{
    put_record();
    auto result = sign_out_everywhere(handle("https://127.0.0.1:1"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(m_vault->get(m_id), std::nullopt);
    EXPECT_GT(read_signed_out_at(m_dir), 0);
}

TEST_F(SignOutTest, StampAheadOfTheClockRisesByOne)
{
    std::int64_t ahead = now_ms() + 3'600'000;
    write_stamp(std::to_string(ahead) + "\n");
    ASSERT_TRUE(sign_out_everywhere(handle()));
    EXPECT_EQ(read_signed_out_at(m_dir), ahead + 1);
}

TEST_F(SignOutTest, LargestStampGivesTheClock)
{
    write_stamp(std::to_string(std::numeric_limits<std::int64_t>::max()));
    auto before = now_ms();
    ASSERT_TRUE(sign_out_everywhere(handle()));
    auto stamp = read_signed_out_at(m_dir);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, now_ms());
}

TEST_F(SignOutTest, HeldLockIsBusyAndTouchesNothing)
{
    put_record();
    write_stamp("42\n");
    auto other = acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(other);
    auto result = sign_out_everywhere(handle());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, SigninError::Kind::Busy);
    EXPECT_EQ(result.error().code(), "busy");
    EXPECT_TRUE(m_vault->get(m_id));
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_EQ(stamp_text(), "42\n");
    EXPECT_TRUE(fs::exists(m_dir / "device.lock"));
}

TEST_F(SignOutTest, UnsafeDirectoryIsBusy)
{
    put_record();
    fs::create_directories(m_dir);
    fs::permissions(m_dir, fs::perms::all);
    auto result = sign_out_everywhere(handle());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "busy");
    EXPECT_TRUE(m_vault->get(m_id));
}

TEST_F(SignOutTest, StoreFailingToReadIsNoVaultAndChangesNothing)
{
    put_record();
    write_stamp("42\n");
    m_vault->set_failures({ .read = "the store is locked" });
    auto result = sign_out_everywhere(handle());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, SigninError::Kind::NoVault);
    EXPECT_EQ(result.error().code(), "no-vault");
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_EQ(stamp_text(), "42\n");
    EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
}

TEST_F(SignOutTest, StoreFailingToDeleteIsNoVaultWithoutStamp)
{
    put_record();
    write_stamp("42\n");
    m_vault->set_failures({ .remove = "cannot delete" });
    auto result = sign_out_everywhere(handle());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "no-vault");
    EXPECT_EQ(m_server.requests().size(), 1u); // logged out before the delete failed
    EXPECT_TRUE(m_vault->get(m_id));
    EXPECT_EQ(stamp_text(), "42\n");
    EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
}

// Not a regular file at the stamp's name: the sign-out neither waits on it nor reports it.
TEST_F(SignOutTest, UnwritableStampIsNoFailure)
{
    for (std::string kind : { "directory", "fifo" }) {
        SCOPED_TRACE(kind);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::permissions(m_dir, fs::perms::owner_all);
        auto stamp = m_dir / "signed-out-at";
        if (kind == "directory")
            fs::create_directories(stamp);
        else
            ASSERT_EQ(::mkfifo(stamp.c_str(), 0600), 0);
        auto result = sign_out_everywhere(handle());
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        EXPECT_EQ(fs::status(stamp).type(), kind == "directory" ? fs::file_type::directory : fs::file_type::fifo);
        EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
    }
}

TEST(NextSignedOutAtTest, RisesAboveThePreviousOrTakesTheClock)
{
    EXPECT_EQ(next_signed_out_at(0, 1000), 1000);
    EXPECT_EQ(next_signed_out_at(999, 1000), 1000);
    EXPECT_EQ(next_signed_out_at(1000, 1000), 1001);
    EXPECT_EQ(next_signed_out_at(5000, 1000), 5001);
    EXPECT_EQ(next_signed_out_at(-5, 1000), 1000);
    EXPECT_EQ(next_signed_out_at(std::numeric_limits<std::int64_t>::max(), 1000), 1000);
}

TEST(SigninErrorTest, CodesAreTheCallersWords)
{
    EXPECT_EQ(SigninError::busy().code(), "busy");
    EXPECT_EQ(SigninError::refused().code(), "refused");
    EXPECT_EQ(SigninError::no_vault().code(), "no-vault");
    EXPECT_EQ(SigninError::other("bad-ticket").code(), "bad-ticket");
}

} // namespace
