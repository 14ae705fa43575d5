// The shell's pieces that meet Windows itself, under wine: the title from the UI language, the
// boot language through the real reg.exe, and the resources linked into the executable.
#include "build_settings.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/windows/wide.h"
#include "src/boot_lang.h"
#include "src/title.h"
#include "tests/windows/support.h"

#include <windows.h>

#include <gtest/gtest.h>

using namespace tavik::shell;
namespace fs = std::filesystem;

namespace {

std::string const persian_title = "\u067e\u0627\u06cc\u06af\u0627\u0647\u200c\u062f\u0627\u062f\u0647\u0654 \u06af\u0631\u0627\u0641";

TEST(TitleTest, PrimaryLanguagePersianGivesThePersianTitle)
{
    struct Case {
        unsigned langid;
        bool persian;
    };
    for (auto c : { Case { 0x0429, true }, Case { 0x0829, true }, Case { 0x0409, false }, Case { 0x0401, false },
             Case { 0x048C, false }, Case { 0x0000, false } }) {
        SCOPED_TRACE(c.langid);
        EXPECT_EQ(title_for_langid(c.langid), c.persian ? persian_title : "Graph Database");
    }
}

// Values written into this prefix's registry with the real reg.exe, under a product name of
// each test's own.
class BootLanguageTest : public testing::Test {
protected:
    ~BootLanguageTest() override
    {
        for (auto const& maker : { m_publisher, std::string("tavikwine") })
            (void)tavik::os::run({ tavik::os::system_program("reg"), "delete", "HKCU\\Software\\" + maker + "\\" + m_product,
                "/f" }, { tavik::os::Stream::Null, tavik::os::Stream::Null, tavik::os::Stream::Null });
    }

    void write(std::string const& maker, std::string const& type, std::string const& value)
    {
        auto done = tavik::os::run({ tavik::os::system_program("reg"), "add", "HKCU\\Software\\" + maker + "\\" + m_product,
            "/v", "Installer Language", "/t", type, "/d", value, "/f" },
            { tavik::os::Stream::Null, tavik::os::Stream::Capture, tavik::os::Stream::Capture });
        ASSERT_TRUE(done);
        ASSERT_EQ(done->exit_code, 0) << done->out << done->err;
    }

    std::string language() { return boot_language(m_publisher, "example.tavikwine.desktop", m_product); }

    std::string m_publisher = tavik::wintest::unique_name("Publisher");
    std::string m_product = tavik::wintest::unique_name("Tavik-graph-");
};

TEST_F(BootLanguageTest, ValueGivesTheLanguageOfItsPrimaryLanguage)
{
    struct Case {
        char const* value;
        char const* language;
    };
    for (auto c : { Case { "1065", "fa" }, Case { "1033", "en" }, Case { "1025", "ar" }, Case { "2057", "en" },
             Case { "+1065", "fa" }, Case { "1031", "" } }) {
        SCOPED_TRACE(c.value);
        write(m_publisher, "REG_SZ", c.value);
        EXPECT_EQ(language(), c.language);
    }
}

TEST_F(BootLanguageTest, NoNumberTriesTheNextMakerAndNothingGivesNoLanguage)
{
    EXPECT_EQ(language(), "");
    write("tavikwine", "REG_SZ", "1065");
    for (auto [type, value] : { std::pair { "REG_SZ", "0x429" }, std::pair { "REG_SZ", "abc" }, std::pair { "REG_DWORD", "1033" } }) {
        SCOPED_TRACE(value);
        write(m_publisher, type, value);
        EXPECT_EQ(language(), "fa");
    }
}

TEST_F(BootLanguageTest, RegComesFromTheSystemDirectoryOnly)
{
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(tavik::os::system_program("reg"), tavik::os::narrow(std::wstring_view(system, n)) + "\\reg.exe");

    // A reg.exe in the current directory and first on PATH is never the one that runs.
    tavik::wintest::TempDir dir;
    fs::copy_file(tavik::os::path_from_utf8(TAVIK_PROBE), dir.path() / L"reg.exe");
    auto old_dir = fs::current_path();
    fs::current_path(dir.path());
    tavik::wintest::ScopedEnv path({ { "PATH", tavik::os::path_to_utf8(dir.path()) } });
    auto found = language();
    fs::current_path(old_dir);
    EXPECT_EQ(found, "");
}

class ResourceTest : public testing::Test {
protected:
    std::wstring m_exe = tavik::os::widen(TAVIK_GRAPH_EXE);

    std::string version_string(std::vector<char> const& block, char const* name)
    {
        auto query = L"\\StringFileInfo\\000004b0\\" + tavik::os::widen(name);
        wchar_t* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0)
            return "(none)";
        return tavik::os::narrow(std::wstring_view(value, length - 1));
    }
};

TEST_F(ResourceTest, VersionBlockReadsBack)
{
    DWORD size = GetFileVersionInfoSizeW(m_exe.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(m_exe.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, 1u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);

    EXPECT_EQ(version_string(block, "CompanyName"), tavik::settings::company_name);
    EXPECT_EQ(version_string(block, "FileDescription"), "Tavik-graph");
    EXPECT_EQ(version_string(block, "FileVersion"), "1.0.0");
    EXPECT_EQ(version_string(block, "LegalCopyright"), tavik::settings::copyright);
    EXPECT_EQ(version_string(block, "ProductName"), "Tavik-graph");
    EXPECT_EQ(version_string(block, "ProductVersion"), "1.0.0");
    EXPECT_EQ(version_string(block, "Comments"), "(none)");
}

TEST_F(ResourceTest, IconGroupAndManifestReadBack)
{
    HMODULE module = LoadLibraryExW(m_exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(32512)), nullptr);

    HRSRC group = FindResourceExW(module, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(32512), 1033); // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    auto const* header = static_cast<WORD const*>(LockResource(LoadResource(module, group)));
    EXPECT_EQ(header[2], 7); // the seven sizes of icon.ico

    HRSRC manifest = FindResourceExW(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), 1033); // RT_MANIFEST
    ASSERT_NE(manifest, nullptr);
    std::string text(static_cast<char const*>(LockResource(LoadResource(module, manifest))), SizeofResource(module, manifest));
    EXPECT_EQ(text.size(), 334u);
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    FreeLibrary(module);
}

} // namespace
