// The command-line sign-in modes as whole processes, against a real keyring on a private bus.
#include "shared-signin/dir_lock.h"
#include "shared-signin/record.h"
#include "tests/support/private_keyring.h"
#include "tests/support/process.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/signin/shared_keyring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>

using namespace tavik::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string const service = "test.tavik.desktop.signin";
// Every record that store_record() writes carries this text, and run() searches both streams for
// it, so a mode that printed the refresh token would fail whichever test ran it.
std::string const token = "cli-REFRESH-token-0123456789";
std::string const signed_in = "shared sign-in: signed in\n";
std::string const signed_out = "shared sign-in: signed out\n";

// Each test gets its own keyring, bus and temporary directory, so stamps, locks and records never
// pass from one test to the next.
class SigninModeTest : public testing::Test {
protected:
    explicit SigninModeTest(PrivateKeyring::Secrets secrets = PrivateKeyring::Secrets::Served)
        : m_keyring(secrets)
    {
    }

    // The extra variables are applied last, so a test can replace one set here, such as the bus
    // address that comes from the keyring. The 30 s limit leaves ample room for the 3 s wait for
    // the lock.
    ProcessOptions options(std::map<std::string, std::optional<std::string>> const& extra = {})
    {
        ProcessOptions options;
        options.env = m_keyring.env();
        options.env["TAVIK_SIGNIN_DIR"] = m_dir.string();
        options.env["TAVIK_SHARED_SIGNIN"] = std::nullopt;
        for (auto const& [name, value] : extra)
            options.env[name] = value;
        options.timeout = 30s;
        return options;
    }

    // Puts the executable in front of args, so callers pass the flags alone.
    ProcessResult run(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> extra = {},
                      bool close_stdout = false)
    {
        auto opts = options(extra);
        opts.close_stdout = close_stdout;
        args.insert(args.begin(), TAVIK_SIGNIN_MODE_EXE);
        // EXPECT is needed here: the ASSERT macros return without a value and do not compile in a
        // function that returns a result.
        auto result = run_process(args, opts);
        // Whatever the mode, no secret reaches either stream.
        EXPECT_THAT(result.out + result.err, testing::Not(testing::HasSubstr(token)));
        return result;
    }

    // Writes through secret_tool_store and not through the vault code, so the modes read an entry
    // they did not write. A failed ASSERT leaves only this helper; the calling test runs on.
    void store_record()
    {
        auto record = tavik::signin::shared_record_new("cli-user", token);
        ASSERT_TRUE(secret_tool_store(m_keyring, service, "shared", tavik::signin::shared_record_to_json(*record)));
    }

    // Looks for the entry alone and does not parse it, so a text that is no valid record counts
    // too.
    bool has_entry() { return secret_tool_lookup(m_keyring, service, "shared").has_value(); }

    // Reads 0 while no sign-out has written a stamp; the tests use that to show that none ran.
    std::int64_t stamp() { return tavik::signin::read_signed_out_at(m_dir); }

    PrivateKeyring m_keyring;
    TempDir m_tmp;
    // Initialised from m_tmp, so it must stay declared after it. The subdirectory is only named
    // here, not created, which lets a test check that a mode left it absent.
    fs::path m_dir = m_tmp.path() / "signin";
};

TEST_F(SigninModeTest, StateReadsTheSharedRecord)
{
    auto result = run({ "--tavik-signin-state" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, signed_out);
    EXPECT_EQ(result.err, "");

    store_record();
    result = run({ "--tavik-signin-state" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, signed_in);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(has_entry());
    EXPECT_FALSE(fs::exists(m_dir)); // the state mode writes nothing
}

TEST_F(SigninModeTest, InvalidRecordReadsSignedOut)
{
    // Well-formed JSON that is not accepted as a record. The mode treats it like a missing entry:
    // signed out with exit code 0, not a failure.
    ASSERT_TRUE(secret_tool_store(m_keyring, service, "shared", R"({"v":2,"user_id":"u","refresh_token":"abcdefghijklmnop"})"));
    auto result = run({ "--tavik-signin-state" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, signed_out);
}

TEST_F(SigninModeTest, StateWinsOverSignOut)
{
    store_record();
    // Both orders are run, so the result cannot come from whichever flag is first or last. The
    // kept entry and the stamp of 0 then show that no part of the sign-out ran.
    for (auto args : { std::vector<std::string> { "--tavik-signout", "--tavik-signin-state" },
                       std::vector<std::string> { "--tavik-signin-state", "--tavik-signout" } }) {
        auto result = run(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, signed_in);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(has_entry());
    EXPECT_EQ(stamp(), 0);
}

TEST_F(SigninModeTest, SignOutRemovesTheRecord)
{
    store_record();
    // Taken before the process starts, so a stamp at or above it must come from this run. Equality
    // is allowed because both may fall in the same millisecond.
    auto before = tavik::signin::now_ms();
    // The service host of the build does not resolve here; the logout's outcome is ignored.
    auto result = run({ "--tavik-signout" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(has_entry());
    EXPECT_GE(stamp(), before);
    EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
}

TEST_F(SigninModeTest, SignOutWithoutRecordStillRaisesTheStamp)
{
    auto before = tavik::signin::now_ms();
    // The flag given twice acts as if given once.
    auto result = run({ "--tavik-signout", "--tavik-signout" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (no record)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_GE(stamp(), before);
}

// The mode waits 3 s for the lock, for a holder that keeps it as for a stale file that cannot
// be deleted (the directory mounted read-only), then gives up.
TEST_F(SigninModeTest, LockNotHadIsBusyAfterThreeSeconds)
{
    store_record();
    for (std::string holder : { "fresh", "undeletable_stale" }) {
        SCOPED_TRACE(holder);
        // The test process itself holds the lock until the end of the loop body. The second pass
        // can take it without waiting only because the first has let it go by then.
        auto lock = tavik::signin::acquire_device_lock(m_dir, 0s);
        ASSERT_TRUE(lock);
        std::vector<std::string> argv { TAVIK_SIGNIN_MODE_EXE, "--tavik-signout" };
        if (holder == "undeletable_stale") {
            // A trial run of /bin/true shows whether the mount can be made at all. The skip ends
            // the test, but the "fresh" pass has been checked by then.
            if (run_process(with_read_only_mount(m_dir, { "/bin/true" })).exit_code != 0)
                GTEST_SKIP() << "no private mount namespace here";
            // Ages the file by 25 s so that it counts as stale. This process still sees the
            // directory as writable; the read-only mount exists only for the command started
            // below.
            auto past = fs::file_time_type::clock::now() - 25s;
            fs::last_write_time(m_dir / "device.lock", past);
            argv = with_read_only_mount(m_dir, argv);
        }
        auto start = std::chrono::steady_clock::now();
        auto result = run_process(argv, options());
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "shared sign-in: sign-out failed (busy)\n");
        // Accepts 2.75 s to 3.75 s: the lower bound catches a mode that gives up early, the upper
        // one a mode that waits on past its limit.
        EXPECT_NEAR(waited, 3.25, 0.5); // 3 s and the start of the process
        EXPECT_TRUE(has_entry());
        EXPECT_EQ(stamp(), 0);
    }
}

// libcurl is loaded by the first service client. Without it the service
// calls fail as offline and the mode still signs out here.
TEST_F(SigninModeTest, WithoutLibcurlSignOutStillSignsOutHere)
{
    // The library is loaded here only to learn which file the loader picks: dladdr names the file
    // that holds curl_version, and canonical follows its symbolic links to the real one.
    void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_TRUE(library);
    Dl_info info {};
    // Unlike most C calls, dladdr returns 0 on failure.
    ASSERT_NE(::dladdr(::dlsym(library, "curl_version"), &info), 0);
    auto const path = fs::canonical(info.dli_fname);
    if (run_process({ "/usr/bin/unshare", "--mount", "/bin/true" }).exit_code != 0)
        GTEST_SKIP() << "no private mount namespace here";
    store_record();
    auto before = tavik::signin::now_ms();
    // The library's file reads as empty inside a private mount namespace.
    std::vector<std::string> argv { "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
        R"(mount --bind /dev/null "$0" && exec "$@")", path.string(), TAVIK_SIGNIN_MODE_EXE, "--tavik-signout" };
    // In the script "$0" is the library's path and "$@" the mode's command line. The && keeps the
    // mode from running with the library intact if the mount fails, and exec makes the exit code
    // the mode's own.
    auto result = run_process(argv, options());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_THAT(result.err, testing::HasSubstr("cannot load libcurl, no service calls"));
    EXPECT_FALSE(has_entry());
    EXPECT_GE(stamp(), before);
}

TEST_F(SigninModeTest, SwitchedOffSharedSigninChangesNothing)
{
    store_record();
    auto state = run({ "--tavik-signin-state" }, { { "TAVIK_SHARED_SIGNIN", "0" } });
    EXPECT_EQ(state.exit_code, 0);
    EXPECT_EQ(state.out, signed_in);
    // The value is padded with blanks here, and the sign-out still removes the record.
    auto out = run({ "--tavik-signout" }, { { "TAVIK_SHARED_SIGNIN", " 0 " } });
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "shared sign-in: signed out (record removed)\n");
}

TEST_F(SigninModeTest, FlagWithAStartAddressRunsTheMode)
{
    auto result = run({ "https://app.tavik.example/app/graph", "--tavik-signin-state" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, signed_out);
    // The sign-out mode likewise: no window, the address is not used.
    auto out = run({ "--tavik-signout", "https://app.tavik.example/app/graph" });
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "shared sign-in: signed out (no record)\n");
}

TEST_F(SigninModeTest, ClosedStandardOutputKeepsTheExitCode)
{
    auto state = run({ "--tavik-signin-state" }, {}, true);
    EXPECT_EQ(state.exit_code, 0);
    auto out = run({ "--tavik-signout" }, {}, true);
    EXPECT_EQ(out.exit_code, 0);
    // With no output to look at, a stamp above 0 is the proof that the sign-out really ran.
    EXPECT_GT(stamp(), 0);
}

// Other spellings run no mode: the shell goes on to start its window, which
// here, with no display to open, is a fatal stop of its own.
TEST_F(SigninModeTest, OtherSpellingsRunNoMode)
{
    store_record();
    // In turn: other letter case, a value after the flag, a longer word, a leading blank and a
    // single dash. Only the exact text may select a mode.
    for (std::string flag : { "--Tavik-Signout", "--TAVIK-SIGNIN-STATE", "--tavik-signout=1", "--tavik-signoutx",
                              " --tavik-signout", "-tavik-signout" }) {
        SCOPED_TRACE(flag);
        // Forcing X11 and clearing the Wayland display keeps the shell from opening a real window
        // when the tests run inside a desktop session.
        auto result = run({ flag }, { { "DISPLAY", ":65000" }, { "GDK_BACKEND", "x11" },
                                        { "WAYLAND_DISPLAY", std::nullopt } });
        EXPECT_NE(result.exit_code, 0);
        // 2 is the code of a failed sign-out, so it would mean that the mode had run.
        EXPECT_NE(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, testing::HasSubstr("error while running tavik desktop shell"));
    }
    // The start-up hand-off may have taken the lock before the display
    // failed; no sign-out ran.
    EXPECT_TRUE(has_entry());
    EXPECT_EQ(stamp(), 0);
}

// The choice goes through the base constructor because the keyring is a base member, already built
// when this constructor's body starts.
class NoSecretServiceTest : public SigninModeTest {
protected:
    NoSecretServiceTest()
        : SigninModeTest(PrivateKeyring::Secrets::Absent)
    {
    }
};

TEST_F(NoSecretServiceTest, StateIsSignedOutAndSignOutIsNoVault)
{
    // A bus without the Secret Service, then no bus at all.
    for (auto const& bus : { m_keyring.bus_address(), std::string("unix:path=/nonexistent/bus") }) {
        SCOPED_TRACE(bus);
        // The two modes differ when the store cannot be reached: state reports signed out with
        // exit code 0, while sign-out fails with 2 and leaves the stamp at 0, unlike a sign-out
        // that merely finds no record.
        auto state = run({ "--tavik-signin-state" }, { { "DBUS_SESSION_BUS_ADDRESS", bus } });
        EXPECT_EQ(state.exit_code, 0);
        EXPECT_EQ(state.out, signed_out);
        EXPECT_EQ(state.err, "");
        auto out = run({ "--tavik-signout" }, { { "DBUS_SESSION_BUS_ADDRESS", bus } });
        EXPECT_EQ(out.exit_code, 2);
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(out.err, "shared sign-in: sign-out failed (no-vault)\n");
        EXPECT_EQ(stamp(), 0);
        EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
    }
}

} // namespace
