// The command-line sign-in modes of the Windows executable, as whole processes under wine, with
// the record planted through the Credential Manager. They share the one entry of the build, so
// these tests run one at a time.
#include "shared-signin/dir_lock.h"
#include "shared-signin/vault.h"
#include "platform/os/paths.h"
#include "tests/windows/support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tavik::signin;
using tavik::wintest::ProcessResult;
using Env = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;

namespace {

std::string const token = "wine-REFRESH-token-0123456789";

class SigninModeTest : public testing::Test {
protected:
    SigninModeTest() { (void)vault_delete(*m_backend, vault_id()); }
    ~SigninModeTest() override { (void)vault_delete(*m_backend, vault_id()); }

    ProcessResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), TAVIK_GRAPH_EXE);
        auto result = tavik::wintest::run(args,
            { { "TAVIK_SIGNIN_DIR", tavik::os::path_to_utf8(m_dir) }, { "TAVIK_SHARED_SIGNIN", "0" } });
        EXPECT_THAT(result.out + result.err, testing::Not(testing::HasSubstr(token)));
        return result;
    }

    void plant_record()
    {
        auto record = shared_record_new("wine-user", token);
        ASSERT_TRUE(vault_store(*m_backend, vault_id(), shared_record_to_json(*record)));
    }

    bool has_entry()
    {
        auto entry = vault_entry(*m_backend, vault_id());
        auto secret = (*entry)->read();
        return secret && *secret;
    }

    std::shared_ptr<VaultBackend> m_backend = system_vault();
    tavik::wintest::TempDir m_tmp;
    fs::path m_dir = m_tmp.path() / L"signin";
};

TEST_F(SigninModeTest, StateReadsTheRecordAndWritesNothing)
{
    auto result = run({ "--tavik-signin-state" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out\n");
    EXPECT_EQ(result.err, "");

    plant_record();
    result = run({ "--tavik-signin-state", "--tavik-signout" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed in\n");
    EXPECT_TRUE(has_entry());
    EXPECT_FALSE(fs::exists(m_dir));
}

TEST_F(SigninModeTest, SignOutRemovesTheRecordAndRaisesTheStamp)
{
    plant_record();
    auto result = run({ "--tavik-signout" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_FALSE(has_entry());
    auto first = read_signed_out_at(m_dir);
    EXPECT_GT(first, 0);

    result = run({ "--tavik-signout", "https://app.tavik.example/app/graph" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (no record)\n");
    EXPECT_GT(read_signed_out_at(m_dir), first);
}

TEST_F(SigninModeTest, HeldLockIsBusyWithExitCodeTwo)
{
    tavik::wintest::Child holder({ TAVIK_PROBE, "hold", tavik::os::path_to_utf8(m_dir), "8000" });
    ASSERT_EQ(holder.first_line(), "held");
    plant_record();
    auto result = run({ "--tavik-signout" });
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "shared sign-in: sign-out failed (busy)\n");
    EXPECT_TRUE(has_entry());
}

TEST_F(SigninModeTest, WithoutAModeItSaysThereIsNoWindowAndFails)
{
    for (std::vector<std::string> args : { std::vector<std::string> {}, { "--TAVIK-SIGNOUT" }, { "--tavik-signout=1" } }) {
        auto result = run(args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, testing::HasSubstr("no window layer"));
    }
}

} // namespace
