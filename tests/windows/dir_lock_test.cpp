// The device lock and the stamp in their Windows form, with real files and processes under wine.
#include "platform/os/paths.h"
#include "shared-signin/dir_lock.h"
#include "tests/windows/support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace tavik::signin;
using namespace std::chrono_literals;
using tavik::os::path_to_utf8;
namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Plants a lock file whose last write lies `age` back (negative: in the future).
void plant_lock(fs::path const& dir, std::chrono::seconds age)
{
    fs::create_directories(dir);
    std::ofstream(dir / L"device.lock") << "1\n";
    HANDLE h = CreateFileW((dir / L"device.lock").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t { { now.dwLowDateTime, now.dwHighDateTime } };
    t.QuadPart -= static_cast<ULONGLONG>(age.count() * 10'000'000LL);
    FILETIME when { t.LowPart, t.HighPart };
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
    CloseHandle(h);
}

class DeviceLockTest : public testing::Test {
protected:
    tavik::wintest::TempDir m_tmp;
    fs::path m_dir = m_tmp.path() / L"signin";
};

TEST_F(DeviceLockTest, CreatesTheDirectoryWritesThePidAndReleases)
{
    {
        auto lock = acquire_device_lock(m_dir / L"deeper", 3s);
        ASSERT_TRUE(lock) << lock.error().detail;
        std::ifstream file(m_dir / L"deeper" / L"device.lock");
        std::string text((std::istreambuf_iterator<char>(file)), {});
        EXPECT_EQ(text, std::to_string(GetCurrentProcessId()) + "\n");
    }
    EXPECT_FALSE(fs::exists(m_dir / L"deeper" / L"device.lock"));
}

TEST_F(DeviceLockTest, OtherProcessHoldingItGivesBusyAfterTheTimeout)
{
    tavik::wintest::Child holder({ TAVIK_PROBE, "hold", path_to_utf8(m_dir), "6000" });
    ASSERT_EQ(holder.first_line(), "held");
    auto start = std::chrono::steady_clock::now();
    auto lock = acquire_device_lock(m_dir, 3s);
    double waited = seconds_since(start);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, LockError::Busy);
    EXPECT_GE(waited, 2.9);
    EXPECT_LT(waited, 4.5);
}

struct AgeCase {
    std::string name;
    std::chrono::seconds age;
    bool taken;
};
void PrintTo(AgeCase const& c, std::ostream* out) { *out << c.name; }

class LockAgeTest : public DeviceLockTest, public testing::WithParamInterface<AgeCase> { };

TEST_P(LockAgeTest, StaleIsTakenOverAtOnceElseBusy)
{
    plant_lock(m_dir, GetParam().age);
    auto start = std::chrono::steady_clock::now();
    auto lock = acquire_device_lock(m_dir, 500ms);
    ASSERT_EQ(lock.has_value(), GetParam().taken);
    if (lock)
        EXPECT_LT(seconds_since(start), 0.4);
    else
        EXPECT_EQ(lock.error().code, LockError::Busy);
}

INSTANTIATE_TEST_SUITE_P(Age, LockAgeTest, testing::Values(
    AgeCase { "fresh", 10s, false },
    AgeCase { "just_under_the_limit", 19s, false },
    AgeCase { "stale", 21s, true },
    AgeCase { "in_the_future", -60s, false }),
    [](auto const& test) { return test.param.name; });

TEST_F(DeviceLockTest, FourProcessesNeverOverlap)
{
    fs::create_directories(m_dir);
    std::vector<std::unique_ptr<tavik::wintest::Child>> takers;
    for (int i = 0; i < 4; ++i)
        takers.push_back(std::make_unique<tavik::wintest::Child>(
            std::vector<std::string> { TAVIK_PROBE, "count", path_to_utf8(m_dir), "40" }));
    for (auto& taker : takers)
        EXPECT_EQ(taker->wait(), 0);
    long total = 0;
    std::ifstream(m_dir / L"count") >> total;
    EXPECT_EQ(total, 160);
}

TEST_F(DeviceLockTest, ReleaseLeavesASuccessorsFile)
{
    auto lock = acquire_device_lock(m_dir, 3s);
    ASSERT_TRUE(lock);
    // Ours went stale and another taker replaced it with its own file.
    ASSERT_TRUE(DeleteFileW((m_dir / L"device.lock").c_str()));
    std::ofstream(m_dir / L"device.lock") << "999\n";
    release_device_lock(*lock);
    EXPECT_TRUE(fs::exists(m_dir / L"device.lock"));
}

TEST_F(DeviceLockTest, FileInPlaceOfTheDirectoryIsIo)
{
    std::ofstream(m_tmp.path() / L"plain") << "x";
    auto lock = acquire_device_lock(m_tmp.path() / L"plain", 1s);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, LockError::Io);
}

TEST_F(DeviceLockTest, ReparsePointIsRefused)
{
    fs::create_directories(m_dir);
    auto link = m_tmp.path() / L"link";
    // Wine answers success without making the link.
    if (!CreateSymbolicLinkW(link.c_str(), m_dir.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)
        || GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no symbolic links here";
    auto lock = acquire_device_lock(link, 1s);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, LockError::Io);
    EXPECT_EQ(read_signed_out_at(link), 0);
}

TEST_F(DeviceLockTest, StampIsWrittenThroughANewFileAndReadBack)
{
    EXPECT_EQ(read_signed_out_at(m_dir), 0);
    ASSERT_TRUE(write_signed_out_at(m_dir, 1735689600123));
    EXPECT_EQ(read_signed_out_at(m_dir), 1735689600123);
    {
        std::ifstream file(m_dir / L"signed-out-at", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), {});
        EXPECT_EQ(text, "1735689600123\n");
    }
    ASSERT_TRUE(write_signed_out_at(m_dir, -5));
    EXPECT_EQ(read_signed_out_at(m_dir), -5);
    // Nothing but the stamp is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(DeviceLockTest, DirectoryAsStampReadsZeroAndIsNotWritten)
{
    fs::create_directories(m_dir / L"signed-out-at");
    EXPECT_EQ(read_signed_out_at(m_dir), 0);
    EXPECT_FALSE(write_signed_out_at(m_dir, 42));
}

TEST(SigninDirTest, FollowsTheEnvironmentInUnicode)
{
    tavik::wintest::ScopedEnv env(Env { { "TAVIK_SIGNIN_DIR", "C:\\\u067e\u0648\u0634\u0647" } });
    EXPECT_EQ(signin_dir(), fs::path(L"C:\\\u067e\u0648\u0634\u0647"));

    tavik::wintest::ScopedEnv unset(Env { { "TAVIK_SIGNIN_DIR", std::nullopt }, { "XDG_RUNTIME_DIR", std::nullopt },
        { "HOME", std::nullopt } });
    EXPECT_EQ(signin_dir(), fs::temp_directory_path() / L"tavik-signin-84222325");
}

} // namespace
