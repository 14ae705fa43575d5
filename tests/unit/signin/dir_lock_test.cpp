// The shared directory, the device lock across threads and processes, and the sign-out stamp.
#include "shared-signin/dir_lock.h"

#include "tests/support/read_only_mount.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <functional>
#include <poll.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tavik::signin;
using namespace std::chrono_literals;
using tavik::test::enter_read_only_mount;
using tavik::test::ScopedEnv;
using tavik::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct DirCase {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected;
};
void PrintTo(DirCase const& c, std::ostream* out) { *out << c.name; }

class SigninDirTest : public testing::TestWithParam<DirCase> { };

TEST_P(SigninDirTest, FollowsTheEnvironment)
{
    auto const& c = GetParam();
    std::map<std::string, std::optional<std::string>> env {
        { "TAVIK_SIGNIN_DIR", std::nullopt }, { "XDG_RUNTIME_DIR", std::nullopt },
        { "HOME", std::nullopt }, { "TMPDIR", std::nullopt } };
    for (auto const& [name, value] : c.env)
        env[name] = value;
    ScopedEnv scoped(env);
    EXPECT_EQ(signin_dir(), fs::path(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Env, SigninDirTest, testing::Values(
    DirCase { "all_unset", {}, "/tmp/tavik-signin-84222325" },
    DirCase { "home_set", { { "HOME", "/home/user" } }, "/tmp/tavik-signin-09ba673d" },
    DirCase { "home_not_unicode", { { "HOME", "/home/\xFF" } }, "/tmp/tavik-signin-84222325" },
    DirCase { "tmpdir_is_the_temporary_directory", { { "TMPDIR", "/var/tmp" } }, "/var/tmp/tavik-signin-84222325" },
    DirCase { "runtime_dir", { { "XDG_RUNTIME_DIR", "/run/user/1000" }, { "HOME", "/home/user" } },
        "/run/user/1000/tavik-signin-09ba673d" },
    DirCase { "runtime_dir_empty", { { "XDG_RUNTIME_DIR", "" } }, "/tmp/tavik-signin-84222325" },
    DirCase { "signin_dir_exact", { { "TAVIK_SIGNIN_DIR", "/x/y" }, { "XDG_RUNTIME_DIR", "/run" } }, "/x/y" },
    DirCase { "signin_dir_empty", { { "TAVIK_SIGNIN_DIR", "" }, { "XDG_RUNTIME_DIR", "/run" } },
        "/run/tavik-signin-84222325" }),
    [](auto const& test) { return test.param.name; });

struct StampCase {
    std::string name;
    std::string text;
    std::int64_t expected;
};
void PrintTo(StampCase const& c, std::ostream* out) { *out << c.name; }

class StampTextTest : public testing::TestWithParam<StampCase> { };

TEST_P(StampTextTest, ParsesOrGivesZero)
{
    auto const& c = GetParam();
    EXPECT_EQ(detail::parse_signed_out_at(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Stamp, StampTextTest, testing::Values(
    StampCase { "digits_and_line_feed", "42\n", 42 },
    StampCase { "surrounding_spaces", "  42 \t\n", 42 },
    StampCase { "unicode_space", "\xE3\x80\x80" "42\xC2\xA0", 42 },
    StampCase { "plus", "+7", 7 },
    StampCase { "minus", "-5", -5 },
    StampCase { "largest", "9223372036854775807", INT64_MAX },
    StampCase { "lowest", "-9223372036854775808", INT64_MIN },
    StampCase { "beyond_range", "9223372036854775808", 0 },
    StampCase { "empty", "", 0 },
    StampCase { "sign_alone", "-", 0 },
    StampCase { "two_signs", "+-5", 0 },
    StampCase { "letters", "abc", 0 },
    StampCase { "digits_then_letter", "42a", 0 },
    StampCase { "inner_space", "4 2", 0 },
    StampCase { "not_utf8", "42\xFF", 0 }),
    [](auto const& test) { return test.param.name; });

void write_file(fs::path const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a file's modification time to `age` ago (negative: in the future).
void set_age(fs::path const& path, std::chrono::seconds age)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = { now, now };
    times[1].tv_sec -= age.count();
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class DeviceLockTest : public testing::Test {
protected:
    TempDir m_tmp;
    fs::path m_dir = m_tmp.path() / "a/b/signin";
    fs::path m_lock = m_dir / "device.lock";
};

TEST_F(DeviceLockTest, CreatesThePrivateDirectoryAndWritesThePid)
{
    auto lock = acquire_device_lock(m_dir, 3s);
    ASSERT_TRUE(lock) << lock.error().detail;
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(lock->path(), m_lock);
    struct stat st {};
    ASSERT_EQ(::stat(m_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(m_lock), std::to_string(::getpid()) + "\n");
}

TEST_F(DeviceLockTest, ReleasesOnEveryPath)
{
    {
        auto lock = acquire_device_lock(m_dir, 0s);
        ASSERT_TRUE(lock);
        auto moved = std::move(*lock);
        EXPECT_FALSE(lock->held());
        EXPECT_TRUE(fs::exists(m_lock));
    }
    EXPECT_FALSE(fs::exists(m_lock));

    auto lock = acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(lock);
    release_device_lock(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_FALSE(fs::exists(m_lock));
    // A released guard leaves another holder's file alone.
    write_file(m_lock, "1\n");
    release_device_lock(*lock);
    EXPECT_TRUE(fs::exists(m_lock));
}

TEST_F(DeviceLockTest, IsNotReentrant)
{
    auto first = acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(first);
    auto second = acquire_device_lock(m_dir, 0s);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, LockError::Busy);
}

struct AgeCase {
    std::string name;
    std::chrono::seconds age;
    std::chrono::milliseconds timeout;
    bool taken;
    double min_wait; // seconds the caller must have waited at least
};
void PrintTo(AgeCase const& c, std::ostream* out) { *out << c.name; }

class LockAgeTest : public DeviceLockTest, public testing::WithParamInterface<AgeCase> { };

TEST_P(LockAgeTest, WaitsTakesOverOrGivesBusy)
{
    auto const& c = GetParam();
    fs::create_directories(m_dir);
    ::chmod(m_dir.c_str(), 0700);
    write_file(m_lock, "999999\n");
    set_age(m_lock, c.age);
    auto start = std::chrono::steady_clock::now();
    auto lock = acquire_device_lock(m_dir, c.timeout);
    double waited = seconds_since(start);
    ASSERT_EQ(lock.has_value(), c.taken);
    if (lock)
        EXPECT_EQ(read_file(m_lock), std::to_string(::getpid()) + "\n");
    else
        EXPECT_EQ(lock.error().code, LockError::Busy);
    EXPECT_GE(waited, c.min_wait);
}

INSTANTIATE_TEST_SUITE_P(Age, LockAgeTest, testing::Values(
    AgeCase { "fresh_10s_busy_at_timeout", 10s, 3000ms, false, 3.0 },
    AgeCase { "19s_taken_once_stale", 19s, 3000ms, true, 0.9 },
    AgeCase { "21s_taken_without_waiting", 21s, 0ms, true, 0.0 },
    AgeCase { "future_busy_at_timeout", -60s, 500ms, false, 0.5 },
    AgeCase { "zero_timeout_fresh_busy", 1s, 0ms, false, 0.0 }),
    [](auto const& test) { return test.param.name; });

TEST_F(DeviceLockTest, SixteenProcessesCountExactly)
{
    constexpr int processes = 16;
    constexpr int rounds = 200;
    fs::create_directories(m_dir);
    ::chmod(m_dir.c_str(), 0700);
    auto counter = m_dir / "counter";
    write_file(counter, "0");

    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < rounds; ++i) {
                auto lock = acquire_device_lock(m_dir, 60s);
                if (!lock)
                    ::_exit(1);
                // Read, pause, write: a lost update shows as a short count.
                int value = std::stoi(read_file(counter));
                std::this_thread::sleep_for(100us);
                write_file(counter, std::to_string(value + 1));
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(read_file(counter), std::to_string(processes * rounds));
    EXPECT_FALSE(fs::exists(m_lock));
}

TEST_F(DeviceLockTest, KilledHolderIsTakenOverOnceStale)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto lock = acquire_device_lock(m_dir, 3s);
        char c = lock ? 'y' : 'n';
        [[maybe_unused]] auto n = ::write(ready[1], &c, 1);
        for (;;)
            ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(c, 'y');

    ASSERT_TRUE(fs::exists(m_lock));
    auto busy = acquire_device_lock(m_dir, 0s);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, LockError::Busy);
    set_age(m_lock, 21s);
    auto taken = acquire_device_lock(m_dir, 0s);
    EXPECT_TRUE(taken);
}

TEST_F(DeviceLockTest, ThreadsExcludeEachOther)
{
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlap { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                auto lock = acquire_device_lock(m_dir, 30s);
                if (!lock)
                    continue;
                if (inside.fetch_add(1) != 0)
                    overlap = true;
                std::this_thread::sleep_for(200us);
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlap);
}

// What the forked takers of one test share.
struct Arena {
    std::atomic<int> round { 0 };
    std::atomic<int> finished { 0 };
    std::atomic<int> inside { 0 };
    std::atomic<int> overlaps { 0 };
    std::array<std::atomic<int>, 100> winners {};
};

void wait_until(std::function<bool()> const& done, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50us);
}

// All at once on a stale file: without a single winner, a second taker deletes the first
// one's fresh file as "the stale one" and both are inside.
TEST_F(DeviceLockTest, SixteenTakersOfAStaleLockNeverOverlap)
{
    constexpr int processes = 16;
    constexpr int rounds = 100;
    fs::create_directories(m_dir);
    ::chmod(m_dir.c_str(), 0700);
    void* memory = ::mmap(nullptr, sizeof(Arena), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* arena = new (memory) Arena {};

    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int r = 1; r <= rounds; ++r) {
                wait_until([&] { return arena->round.load() >= r; }, 60s);
                {
                    auto lock = acquire_device_lock(m_dir, 0ms);
                    if (lock) {
                        arena->winners[r - 1]++;
                        if (arena->inside.fetch_add(1) != 0)
                            arena->overlaps++;
                        std::this_thread::sleep_for(20ms);
                        arena->inside.fetch_sub(1);
                    }
                }
                arena->finished++;
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (int r = 1; r <= rounds; ++r) {
        write_file(m_lock, "999999\n");
        set_age(m_lock, 25s);
        arena->round = r;
        wait_until([&] { return arena->finished.load() >= processes * r; }, 30s);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(arena->overlaps.load(), 0);
    for (int r = 0; r < rounds; ++r)
        EXPECT_GE(arena->winners[r].load(), 1) << "round " << r;
    EXPECT_FALSE(fs::exists(m_lock));
    ::munmap(memory, sizeof(Arena));
}

// A holder past 20 s loses the lock to a successor; its release must leave the successor's file.
TEST_F(DeviceLockTest, HolderPastTheStaleAgeReleasesWithoutRemovingItsSuccessor)
{
    auto first = acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(first);
    // As if held for 30 s: the file never changes after its creation.
    set_age(m_lock, 30s);
    auto second = acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(second);

    release_device_lock(*first);
    EXPECT_FALSE(first->held());
    EXPECT_TRUE(fs::exists(m_lock));
    auto third = acquire_device_lock(m_dir, 0s);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().code, LockError::Busy);

    release_device_lock(*second);
    EXPECT_FALSE(fs::exists(m_lock));
}

// A stale file that cannot be deleted (here: the directory is mounted read-only) is waited on
// like a fresh one: Busy at the timeout, not a spin for ever.
TEST_F(DeviceLockTest, UndeletableStaleLockIsBusyAtTheTimeout)
{
    fs::create_directories(m_dir);
    ::chmod(m_dir.c_str(), 0700);
    write_file(m_lock, "999999\n");
    set_age(m_lock, 25s);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!enter_read_only_mount(m_dir))
            ::_exit(3);
        auto start = std::chrono::steady_clock::now();
        auto lock = acquire_device_lock(m_dir, 3s);
        double waited = seconds_since(start);
        [[maybe_unused]] auto n = ::write(report[1], &waited, sizeof waited);
        ::_exit(!lock && lock.error().code == LockError::Busy ? 0 : 1);
    }
    ::close(report[1]);
    double waited = -1;
    // Bounded by the read end: a spinning child is killed after 10 s.
    pollfd ready { report[0], POLLIN, 0 };
    bool answered = ::poll(&ready, 1, 10000) == 1 && ::read(report[0], &waited, sizeof waited) == sizeof waited;
    ::close(report[0]);
    if (!answered)
        ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no private mount namespace here";
    ASSERT_TRUE(answered) << "the taker did not come back";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NEAR(waited, 3.0, 0.5);
    EXPECT_TRUE(fs::exists(m_lock));
}

// Directories that another local user could have planted, or that others may write.
class UnsafeDirTest : public DeviceLockTest { };

TEST_F(UnsafeDirTest, SymlinkedDirectoryIsRefused)
{
    auto real = m_tmp.path() / "real";
    fs::create_directories(real);
    ::chmod(real.c_str(), 0700);
    write_file(real / "signed-out-at", "77\n");
    auto link = m_tmp.path() / "planted";
    fs::create_directory_symlink(real, link);

    auto lock = acquire_device_lock(link, 0s);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, LockError::Io);
    EXPECT_FALSE(fs::exists(real / "device.lock"));
    EXPECT_EQ(read_signed_out_at(link), 0);
    EXPECT_FALSE(write_signed_out_at(link, 5));
    EXPECT_EQ(read_file(real / "signed-out-at"), "77\n");
}

TEST_F(UnsafeDirTest, ForeignOwnedDirectoryIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another user";
    fs::create_directories(m_dir);
    ::chmod(m_dir.c_str(), 0700);
    write_file(m_dir / "signed-out-at", "77\n");
    ASSERT_EQ(::chown(m_dir.c_str(), 65534, 65534), 0);

    auto lock = acquire_device_lock(m_dir, 0s);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, LockError::Io);
    EXPECT_EQ(read_signed_out_at(m_dir), 0);
    EXPECT_FALSE(write_signed_out_at(m_dir, 5));
}

TEST_F(UnsafeDirTest, DirectoryWritableByOthersIsRefused)
{
    for (mode_t mode : { 0707, 0777, 0703 }) {
        SCOPED_TRACE(mode);
        fs::create_directories(m_dir);
        ::chmod(m_dir.c_str(), mode);
        auto lock = acquire_device_lock(m_dir, 0s);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().code, LockError::Io);
    }
}

// What a sibling app makes under umask 002 on a system with one private group per user.
TEST_F(UnsafeDirTest, GroupWritableDirectoryOfTheOwnPrivateGroupIsAccepted)
{
    struct passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    struct group* own = ::getgrgid(user->pw_gid);
    if (!own || std::string(own->gr_name) != user->pw_name || (own->gr_mem && *own->gr_mem))
        GTEST_SKIP() << "this user's primary group is not a private one";
    fs::create_directories(m_dir);
    ASSERT_EQ(::chown(m_dir.c_str(), ::geteuid(), user->pw_gid), 0);
    ::chmod(m_dir.c_str(), 0775);

    auto lock = acquire_device_lock(m_dir, 0s);
    ASSERT_TRUE(lock) << lock.error().detail;
    release_device_lock(*lock);
    EXPECT_TRUE(write_signed_out_at(m_dir, 31));
    EXPECT_EQ(read_signed_out_at(m_dir), 31);
}

TEST_F(UnsafeDirTest, GroupWritableDirectoryOfASharedGroupIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another group";
    fs::create_directories(m_dir);
    write_file(m_dir / "signed-out-at", "77\n");
    ::chmod(m_dir.c_str(), 0770);
    // nogroup: not this user's primary group.
    ASSERT_EQ(::chown(m_dir.c_str(), ::geteuid(), 65534), 0);

    auto lock = acquire_device_lock(m_dir, 0s);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, LockError::Io);
    EXPECT_EQ(read_signed_out_at(m_dir), 0);
    EXPECT_FALSE(write_signed_out_at(m_dir, 5));
}

TEST_F(UnsafeDirTest, FileInTheDirectoryIsNoDirectory)
{
    fs::create_directories(m_dir.parent_path());
    write_file(m_dir, "");
    auto lock = acquire_device_lock(m_dir, 0s);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, LockError::Io);
}

class StampFileTest : public DeviceLockTest { };

TEST_F(StampFileTest, ReadsWhatIsWritten)
{
    EXPECT_EQ(read_signed_out_at(m_dir), 0); // no directory
    ASSERT_TRUE(write_signed_out_at(m_dir, 1234567890123));
    EXPECT_EQ(read_file(m_dir / "signed-out-at"), "1234567890123\n");
    EXPECT_EQ(read_signed_out_at(m_dir), 1234567890123);
    ASSERT_TRUE(write_signed_out_at(m_dir, -3));
    EXPECT_EQ(read_file(m_dir / "signed-out-at"), "-3\n");
}

TEST_F(StampFileTest, SymlinkedStampIsNeitherReadNorFollowed)
{
    fs::create_directories(m_dir);
    ::chmod(m_dir.c_str(), 0700);
    auto target = m_tmp.path() / "elsewhere";
    write_file(target, "99\n");
    fs::create_symlink(target, m_dir / "signed-out-at");
    EXPECT_EQ(read_signed_out_at(m_dir), 0);
    EXPECT_FALSE(write_signed_out_at(m_dir, 5));
    EXPECT_EQ(read_file(target), "99\n");
}

// A second name of the stamp's file keeps its content: the stamp is a new file renamed into place.
TEST_F(StampFileTest, HardLinkedStampLeavesTheOtherNameAlone)
{
    fs::create_directories(m_dir);
    ::chmod(m_dir.c_str(), 0700);
    auto other = m_dir / "other-name";
    write_file(other, "99\n");
    fs::create_hard_link(other, m_dir / "signed-out-at");
    EXPECT_EQ(read_signed_out_at(m_dir), 99);
    ASSERT_TRUE(write_signed_out_at(m_dir, 5));
    EXPECT_EQ(read_signed_out_at(m_dir), 5);
    EXPECT_EQ(read_file(other), "99\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);
}

TEST_F(StampFileTest, FifoAsStampNeitherBlocksNorIsWritten)
{
    fs::create_directories(m_dir);
    ::chmod(m_dir.c_str(), 0700);
    ASSERT_EQ(::mkfifo((m_dir / "signed-out-at").c_str(), 0600), 0);
    EXPECT_EQ(read_signed_out_at(m_dir), 0);
    EXPECT_FALSE(write_signed_out_at(m_dir, 5));
    EXPECT_EQ(fs::status(m_dir / "signed-out-at").type(), fs::file_type::fifo);
}

TEST_F(StampFileTest, DirectoryAsStampReadsZero)
{
    fs::create_directories(m_dir / "signed-out-at");
    ::chmod(m_dir.c_str(), 0700);
    EXPECT_EQ(read_signed_out_at(m_dir), 0);
}

} // namespace
