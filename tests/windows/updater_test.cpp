// The updater's Windows forms under wine: the download in the temporary folder, the
// Authenticode check by WinVerifyTrust, and the installer started through the system's cmd.
//
// Wine's WinVerifyTrust accepts untrusted roots, certificates without code-signing usage and
// tampered MSI files, which Windows refuses; so only what it checks faithfully is tested here
// (no signature, a changed .exe, the signer's name, and our own pinning to the build's CA). The
// refusal table of Authenticode stays with the Linux tests, through osslsigncode.
#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "platform/os/windows/wide.h"
#include "src/commands/updater.h"
#include "tests/support/fakes/fake_app.h"
#include "tests/windows/support.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace tavik::shell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

namespace {

fs::path kit(char const* name)
{
    return tavik::os::path_from_utf8(tavik::os::get_env("TAVIK_TEST_INSTALLERS").value_or("")) / name;
}

TrustAnchors anchors() { return { "Tavik", kit("ca.pem"), {} }; }

std::string read_bytes(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

std::string base64(std::string_view bytes)
{
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += digits[(group >> 18) & 63];
        out += digits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

TEST(AuthenticodeTest, SignatureOfThePublisherUnderTheBuildsCaAlone)
{
    struct Case {
        char const* file;
        bool accepted;
    };
    for (auto c : { Case { "publisher.exe", true }, Case { "unsigned.exe", false }, Case { "tampered.exe", false },
             Case { "lookalike.exe", false }, Case { "otherca.exe", false } }) {
        SCOPED_TRACE(c.file);
        // The name decides the format, so each file goes in as an .exe.
        tavik::wintest::TempDir dir;
        fs::copy_file(kit(c.file), dir.path() / L"Setup.exe");
        auto verified = verify_installer(dir.path() / L"Setup.exe", anchors());
        EXPECT_EQ(verified.has_value(), c.accepted) << (verified ? "" : verified.error());
    }
}

TEST(AuthenticodeTest, OpenPgpFormatsAreRefusedHere)
{
    tavik::wintest::TempDir dir;
    for (auto name : { L"x.deb", L"x.AppImage" }) {
        std::ofstream(dir.path() / name) << "x";
        auto verified = verify_installer(dir.path() / name, anchors());
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), "no OpenPGP verifier on this system");
    }
}

// The whole road with a temporary folder whose path holds a space: begin, chunks, install; cmd
// starts the installer with its switches, and the application leaves 0.9 s later.
TEST(UpdaterTest, InstallerStartsThroughCmdFromAPathWithASpace)
{
    tavik::wintest::TempDir base;
    auto temp = base.path() / L"with space";
    fs::create_directories(temp);
    auto record = base.path() / L"started.txt";
    tavik::wintest::ScopedEnv env(Env { { "TMP", tavik::os::path_to_utf8(temp) }, { "TEMP", tavik::os::path_to_utf8(temp) },
        { "TAVIK_PROBE_RECORD", tavik::os::path_to_utf8(record) } });

    DownloadSlot slot;
    tavik::fakes::FakeApp app;
    auto bytes = read_bytes(kit("publisher.exe"));
    auto begun = update_begin(slot, "../Setup.exe", bytes.size());
    ASSERT_TRUE(begun) << begun.error();
    auto path = tavik::os::path_from_utf8(begun->template get<std::string>());
    EXPECT_EQ(path, temp / L"tavik-update" / L"Setup.exe");
    auto half = bytes.size() / 3 * 3;
    ASSERT_TRUE(update_chunk(app, slot, base64(std::string_view(bytes).substr(0, half))));
    auto received = update_chunk(app, slot, base64(std::string_view(bytes).substr(half)));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->template get<std::uint64_t>(), bytes.size());

    auto installed = update_install(app, slot, anchors());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->template get<std::string>(), begun->template get<std::string>());

    std::string line;
    for (int i = 0; i < 100 && line.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        line = read_bytes(record);
    }
    auto exit = app.wait_for_exit(3s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    // What runs is the checked copy, read-only, beside the download.
    EXPECT_THAT(line, testing::EndsWith("Setup.exe /S /UPDATE /R\n"));
    auto started = tavik::os::path_from_utf8(line.substr(0, line.find(" /S")));
    EXPECT_EQ(started.parent_path().parent_path(), temp / L"tavik-update");
    EXPECT_THAT(started.parent_path().filename().wstring(), testing::StartsWith(L".started-"));
    EXPECT_NE(GetFileAttributesW(started.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(UpdaterTest, RefusedInstallerIsNotStartedAndStays)
{
    tavik::wintest::TempDir base;
    tavik::wintest::ScopedEnv env(Env { { "TMP", tavik::os::path_to_utf8(base.path()) } });
    DownloadSlot slot;
    tavik::fakes::FakeApp app;
    auto bytes = read_bytes(kit("lookalike.exe"));
    ASSERT_TRUE(update_begin(slot, "Setup.exe", 0));
    ASSERT_TRUE(update_chunk(app, slot, base64(bytes)));
    auto installed = update_install(app, slot, anchors());
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), testing::StartsWith("installer signature refused"));
    EXPECT_TRUE(fs::exists(base.path() / L"tavik-update" / L"Setup.exe"));
    EXPECT_FALSE(app.wait_for_exit(1200ms));
}

} // namespace
