// The updater commands: names, the lenient decoder, progress, and begin/chunk/install on real files.
#include "src/commands/updater.h"

#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "tests/support/fakes/fake_app.h"
#include "tests/support/signing_kit.h"

namespace tavik::shell {
namespace {

// ---- clean_installer_name ----

struct NameCase {
    std::string_view name;
    std::string filename;
    std::optional<std::string> cleaned;
};
void PrintTo(NameCase const& c, std::ostream* out) { *out << c.name; }

class CleanNameTest : public testing::TestWithParam<NameCase> { };

TEST_P(CleanNameTest, MatchesTable)
{
    EXPECT_EQ(clean_installer_name(GetParam().filename), GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(Updater, CleanNameTest, testing::Values(
    NameCase { "path_parts_dropped", "../../x/Setup.EXE", "Setup.EXE" },
    NameCase { "backslash_parts_dropped", "C:\\Users\\a\\setup.msi", "setup.msi" },
    NameCase { "dots_at_both_ends", "..setup.exe..", "setup.exe" },
    NameCase { "space_dropped", "a b.msi", "ab.msi" },
    NameCase { "persian_letters_dropped", "\xD9\x86\xD8\xB5\xD8\xA8.exe", "exe" },
    NameCase { "only_dots", "...", std::nullopt },
    NameCase { "empty", "", std::nullopt },
    NameCase { "trailing_slash", "dir/", std::nullopt },
    NameCase { "length_128", std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe" },
    NameCase { "length_129", std::string(125, 'a') + ".exe", std::nullopt },
    NameCase { "length_counted_after_cleaning", std::string(10, ' ') + std::string(124, 'a') + ".exe",
        std::string(124, 'a') + ".exe" }),
    [](auto const& test) { return std::string(test.param.name); });

// ---- decode_base64_lenient ----

struct Base64Case {
    std::string_view name;
    std::string text;
    std::optional<std::string> bytes; // nullopt: "bad base64"
};
void PrintTo(Base64Case const& c, std::ostream* out) { *out << c.name; }

class Base64Test : public testing::TestWithParam<Base64Case> { };

TEST_P(Base64Test, MatchesTable)
{
    auto decoded = decode_base64_lenient(GetParam().text);
    ASSERT_EQ(decoded.has_value(), GetParam().bytes.has_value());
    if (decoded)
        EXPECT_EQ(*decoded, *GetParam().bytes);
    else
        EXPECT_EQ(decoded.error(), Base64Error::BadByte);
}

INSTANTIATE_TEST_SUITE_P(Updater, Base64Test, testing::Values(
    Base64Case { "padded", "QQ==", "A" },
    Base64Case { "unpadded", "QQ", "A" },
    Base64Case { "one_digit_no_byte", "Q", "" },
    Base64Case { "garbage_after_equals_ignored", "QQ=garbage", "A" },
    Base64Case { "bad_bytes_after_equals_ignored", "QQ=-_\xFF", "A" },
    Base64Case { "three_digits_two_bytes", "QUI", "AB" },
    Base64Case { "full_groups", "SGVsbG8sIHdvcmxk", "Hello, world" },
    Base64Case { "all_values", "+/+/", "\xFB\xFF\xBF" },
    Base64Case { "blanks_skipped_anywhere", " S\tG\r\nV s\nbG8=", "Hello" },
    Base64Case { "blanks_between_groups", "SGVs\nbG8s\r\nIHdv cmxk", "Hello, world" },
    Base64Case { "empty", "", "" },
    Base64Case { "only_equals", "=", "" },
    Base64Case { "url_safe_minus", "SGV-", std::nullopt },
    Base64Case { "url_safe_underscore", "SG_s", std::nullopt },
    Base64Case { "non_ascii", "SGVs\xC3\xA9", std::nullopt },
    Base64Case { "nul_byte", std::string("QQ\0Q", 4), std::nullopt },
    Base64Case { "bad_byte_late", "SGVsbG8sIHdvcmxk!", std::nullopt },
    Base64Case { "blank_splits_a_group_after_a_long_run", "SGVsbG8sIHdvcmxkI SEh", "Hello, world!!!" },
    Base64Case { "bad_byte_inside_a_long_run", "SGVs-G8sIHdvcmxkISEh", std::nullopt }),
    [](auto const& test) { return std::string(test.param.name); });

TEST(Base64Test, AgreesWithAnEncoderForEveryLength)
{
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        auto decoded = decode_base64_lenient(test::encode_base64(bytes));
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(*decoded, bytes) << "length " << i;
        bytes += static_cast<char>((i * 131 + 7) & 0xFF);
    }
}

// ---- progress ----

TEST(ProgressTest, PercentMatchesTable)
{
    struct Case {
        std::uint64_t received, total;
        int percent;
    };
    for (auto c : { Case { 0, 0, -1 }, Case { 5, 0, -1 }, Case { 0, 10, 0 }, Case { 1, 200, 1 }, Case { 1, 201, 0 },
             Case { 199, 200, 100 }, Case { 397, 400, 99 }, Case { 10, 10, 100 }, Case { 11, 10, 100 },
             Case { ~0ull, 1, 100 } }) {
        SCOPED_TRACE(std::to_string(c.received) + "/" + std::to_string(c.total));
        EXPECT_EQ(progress_percent(c.received, c.total), c.percent);
    }
}

TEST(ProgressTest, PayloadIsCompactInKeyOrder)
{
    EXPECT_EQ(update_progress_json({ 3, 0, -1 }), R"({"received":3,"total":0,"percent":-1})");
    EXPECT_EQ(update_progress_json({ 18446744073709551615ull, 1, 100 }),
        R"({"received":18446744073709551615,"total":1,"percent":100})");
}

TEST(ProgressTest, EmitSendsTheEventToTheApplication)
{
    fakes::FakeApp app;
    ASSERT_TRUE(emit_update_progress(app, { 7, 14, 50 }).has_value());
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "tavik://update-progress");
    EXPECT_EQ(events[0].text, R"({"received":7,"total":14,"percent":50})");
}

// ---- the commands on real files ----

// Points TMPDIR at a fresh directory for each test.
class UpdaterTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (char const* old = std::getenv("TMPDIR"))
            m_old_tmpdir = old;
        ::setenv("TMPDIR", m_temp.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_old_tmpdir)
            ::setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::filesystem::path folder() const { return m_temp.path() / "tavik-update"; }

    fakes::FakeApp app;
    DownloadSlot slot;

private:
    test::TempDir m_temp;
    std::optional<std::string> m_old_tmpdir;
};

void expect_error(webview::Answer const& answer, std::string const& text)
{
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    EXPECT_EQ(answer.error(), text);
}

TEST_F(UpdaterTest, BeginCreatesTheEmptyFileAndAnswersItsPath)
{
    auto answer = update_begin(slot, "../../x/Setup.EXE", 0);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (folder() / "Setup.EXE").string());
    EXPECT_TRUE(std::filesystem::is_regular_file(folder() / "Setup.EXE"));
    EXPECT_EQ(std::filesystem::file_size(folder() / "Setup.EXE"), 0u);
    EXPECT_EQ(std::filesystem::status(folder()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
    ASSERT_TRUE(slot.download.has_value());
    EXPECT_EQ(slot.download->received, 0u);
}

TEST_F(UpdaterTest, BeginRefusesBadNamesAndKinds)
{
    struct Case {
        std::string filename, error;
    };
    for (auto const& c : { Case { "\xD9\x86\xD8\xB5\xD8\xA8.exe", "unsupported installer kind" },
             Case { "setup.zip", "unsupported installer kind" }, Case { "setup.exe.sh", "unsupported installer kind" },
             Case { "..", "bad installer name" }, Case { std::string(125, 'a') + ".exe", "bad installer name" } }) {
        SCOPED_TRACE(c.filename);
        expect_error(update_begin(slot, c.filename, 0), c.error);
    }
    EXPECT_FALSE(slot.download.has_value());
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(UpdaterTest, BeginAcceptsEveryKindInAnyCase)
{
    for (std::string name : { std::string("a.exe"), std::string("b.MSI"), std::string("c.AppImage"), std::string("d.deb"), std::string(124, 'z') + ".exe" }) {
        SCOPED_TRACE(name);
        auto answer = update_begin(slot, name, 0);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, (folder() / name).string());
    }
}

TEST_F(UpdaterTest, BeginReplacesTheFileAndTheDownload)
{
    ASSERT_TRUE(update_begin(slot, "old.deb", 9).has_value());
    ASSERT_TRUE(update_begin(slot, "setup.exe", 4).has_value());
    ASSERT_TRUE(update_chunk(app, slot, "QUJD").has_value());
    ASSERT_TRUE(update_begin(slot, "setup.exe", 0).has_value());
    EXPECT_EQ(std::filesystem::file_size(folder() / "setup.exe"), 0u);
    EXPECT_TRUE(std::filesystem::exists(folder() / "old.deb")); // forgotten, not deleted
    ASSERT_TRUE(slot.download.has_value());
    EXPECT_EQ(slot.download->received, 0u);
    EXPECT_EQ(slot.download->total, 0u);
}

// The installer an earlier run started was left read-only. File modes bind
// ordinary users only, so as root the begin runs in a child that is nobody.
TEST_F(UpdaterTest, BeginReplacesTheReadOnlyFileOfAnEarlierRun)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    std::ofstream(folder() / "setup.deb") << "started last time";
    fs::permissions(folder() / "setup.deb", fs::perms::owner_read);
    auto begin = [&] { return update_begin(slot, "setup.deb", 0).has_value(); };
    bool begun = false;
    if (::geteuid() != 0) {
        begun = begin();
    } else {
        constexpr uid_t nobody = 65534;
        for (auto const& path : { folder().parent_path(), folder(), folder() / "setup.deb" })
            ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0 && begin();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        begun = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    EXPECT_TRUE(begun);
    EXPECT_EQ(fs::file_size(folder() / "setup.deb"), 0u);
    EXPECT_EQ(fs::status(folder() / "setup.deb").permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(UpdaterTest, BeginRefusesAFolderOthersCanWrite)
{
    std::filesystem::create_directories(folder());
    std::filesystem::permissions(folder(), std::filesystem::perms::all);
    expect_error(update_begin(slot, "setup.exe", 0), std::strerror(EACCES));
    EXPECT_FALSE(slot.download.has_value());
}

TEST_F(UpdaterTest, BeginMakesAMissingTemporaryDirectoryPrivate)
{
    auto temp = folder().parent_path() / "not" / "yet";
    ::setenv("TMPDIR", temp.c_str(), 1);
    auto answer = update_begin(slot, "setup.deb", 0);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (temp / "tavik-update" / "setup.deb").string());
    for (auto const& made : { temp.parent_path(), temp, temp / "tavik-update" }) {
        SCOPED_TRACE(made.string());
        EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
    }
}

TEST_F(UpdaterTest, PathThatIsNotUtf8IsAnsweredWithReplacementCharacters)
{
    auto temp = folder().parent_path() / "t\xFFmp";
    ::setenv("TMPDIR", temp.c_str(), 1);
    auto answer = update_begin(slot, "setup.deb", 0);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (folder().parent_path() / "t\xEF\xBF\xBDmp" / "tavik-update" / "setup.deb").string());
    EXPECT_TRUE(std::filesystem::exists(temp / "tavik-update" / "setup.deb"));
}

TEST_F(UpdaterTest, BeginReportsTheSystemErrorWhenTheFolderCannotBeMade)
{
    std::ofstream(folder()) << "a file where the folder goes";
    expect_error(update_begin(slot, "setup.exe", 0), std::strerror(ENOTDIR));
}

TEST_F(UpdaterTest, ChunkBeforeBeginHasNoDownload)
{
    expect_error(update_chunk(app, slot, "QQ=="), "no download in progress");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(UpdaterTest, ChunksAppendAndReportProgress)
{
    ASSERT_TRUE(update_begin(slot, "setup.exe", 4).has_value());
    struct Step {
        std::string data;
        std::uint64_t received;
        int percent;
    };
    // QQ== and QQ append one byte each, Q nothing, QQ=garbage one.
    for (auto const& s : { Step { "QQ==", 1, 25 }, Step { "QQ", 2, 50 }, Step { "Q", 2, 50 },
             Step { "QQ=garbage", 3, 75 }, Step { "", 3, 75 } }) {
        SCOPED_TRACE(s.data);
        auto answer = update_chunk(app, slot, s.data);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, s.received);
        auto events = app.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, "tavik://update-progress");
        EXPECT_EQ(events.back().payload,
            (nlohmann::json { { "received", s.received }, { "total", 4 }, { "percent", s.percent } }));
    }
    EXPECT_EQ(app.events().size(), 5u);
    EXPECT_EQ(test::read_bytes(folder() / "setup.exe"), "AAA");
}

TEST_F(UpdaterTest, BadBase64ChangesNothing)
{
    ASSERT_TRUE(update_begin(slot, "setup.exe", 0).has_value());
    for (std::string data : { "SGV-", "SG_s", "QQ\xC3\xA9" }) {
        SCOPED_TRACE(data);
        expect_error(update_chunk(app, slot, data), "bad base64");
    }
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(slot.download->received, 0u);
    EXPECT_EQ(std::filesystem::file_size(folder() / "setup.exe"), 0u);
}

TEST_F(UpdaterTest, WithoutTotalEveryChunkSendsMinusOne)
{
    ASSERT_TRUE(update_begin(slot, "setup.deb", 0).has_value());
    ASSERT_TRUE(update_chunk(app, slot, "QUJD").has_value());
    ASSERT_TRUE(update_chunk(app, slot, "QUJD").has_value());
    for (auto const& e : app.events())
        EXPECT_EQ(e.payload["percent"], -1);
}

TEST_F(UpdaterTest, MoreThanTotalStaysAtHundredAndInstallRefusesTheSize)
{
    ASSERT_TRUE(update_begin(slot, "setup.exe", 2).has_value());
    ASSERT_TRUE(update_chunk(app, slot, "QUJD").has_value());
    ASSERT_TRUE(update_chunk(app, slot, "QUJD").has_value());
    for (auto const& e : app.events())
        EXPECT_EQ(e.payload["percent"], 100);
    expect_error(update_install(app, slot), "size mismatch");
}

TEST_F(UpdaterTest, ChunkAfterTheFileWasDeletedReportsTheSystemError)
{
    ASSERT_TRUE(update_begin(slot, "setup.exe", 0).has_value());
    std::filesystem::remove(folder() / "setup.exe");
    expect_error(update_chunk(app, slot, "QQ=="), std::strerror(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(folder() / "setup.exe")); // not created again
    EXPECT_EQ(slot.download->received, 0u);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(UpdaterTest, InstallChecksTheDownloadFirst)
{
    expect_error(update_install(app, slot), "no download in progress");

    ASSERT_TRUE(update_begin(slot, "setup.exe", 0).has_value());
    expect_error(update_install(app, slot), "incomplete download"); // right after begin

    ASSERT_TRUE(update_chunk(app, slot, "QUJD").has_value());
    std::ofstream(folder() / "setup.exe", std::ios::app) << "more";
    expect_error(update_install(app, slot), "incomplete download"); // size on disk differs

    std::filesystem::remove(folder() / "setup.exe");
    expect_error(update_install(app, slot), "incomplete download"); // size unreadable
    EXPECT_FALSE(app.exit_request().has_value());
}

TEST_F(UpdaterTest, ThisBuildRefusesInstallersWithoutItsAnchors)
{
    // The default build has no trust anchors, so nothing passes.
    ASSERT_TRUE(update_begin(slot, "setup.exe", 3).has_value());
    ASSERT_TRUE(update_chunk(app, slot, "QUJD").has_value());
    auto answer = update_install(app, slot);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("installer signature refused: ")) << answer.error();
    EXPECT_TRUE(std::filesystem::exists(folder() / "setup.exe"));
    EXPECT_TRUE(slot.download.has_value());
}

} // namespace
} // namespace tavik::shell
