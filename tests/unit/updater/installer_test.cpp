// Installer signatures checked by the real verifiers, and the start of an accepted installer.
#include "src/commands/installer_signature.h"
#include "src/commands/updater.h"

#include <cstdlib>
#include <optional>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fakes/fake_app.h"
#include "tests/support/signing_kit.h"

namespace tavik::shell {
namespace {

using Cert = test::SigningKit::Cert;
using Key = test::SigningKit::Key;

// One kit per process, made on first use (key generation is the slow part)
// and torn down after the last test.
class Kit : public testing::Environment {
public:
    void TearDown() override
    {
        kit.reset();
        dir.reset();
    }
    static inline std::unique_ptr<test::TempDir> dir;
    static inline std::unique_ptr<test::SigningKit> kit;
};
testing::Environment* const kit_environment = testing::AddGlobalTestEnvironment(new Kit);

std::optional<std::string> tmpdir()
{
    char const* value = std::getenv("TMPDIR");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The temporary directory the process started with: a test that points
// TMPDIR at its own folder, removed at its end, must not hold the kit.
std::optional<std::string> const start_tmpdir = tmpdir();

test::SigningKit& kit()
{
    if (!Kit::kit) {
        auto now = tmpdir();
        auto point = [](std::optional<std::string> const& value) {
            if (value)
                ::setenv("TMPDIR", value->c_str(), 1);
            else
                ::unsetenv("TMPDIR");
        };
        point(start_tmpdir);
        Kit::dir = std::make_unique<test::TempDir>();
        point(now);
        Kit::kit = std::make_unique<test::SigningKit>(Kit::dir->path());
    }
    return *Kit::kit;
}

TrustAnchors anchors(std::string signer = "Tavik")
{
    return { std::move(signer), kit().ca(), kit().keyring() };
}

// What the check said: "" when it accepted, else the start of the reason.
struct SignatureCase {
    std::string_view name;
    std::function<std::filesystem::path()> make;
    TrustAnchors (*anchors)();
    std::string reason;
};
void PrintTo(SignatureCase const& c, std::ostream* out) { *out << c.name; }

class SignatureTest : public testing::TestWithParam<SignatureCase> { };

TEST_P(SignatureTest, MatchesTable)
{
    auto const& c = GetParam();
    auto verified = verify_installer(c.make(), c.anchors());
    if (c.reason.empty()) {
        EXPECT_TRUE(verified.has_value()) << verified.error();
    } else {
        ASSERT_FALSE(verified.has_value());
        EXPECT_TRUE(verified.error().starts_with(c.reason)) << verified.error();
    }
}

TrustAnchors publisher() { return anchors(); }
TrustAnchors other_publisher() { return anchors("Someone Else"); }
TrustAnchors other_ca() { return { "Tavik", kit().other_ca(), kit().keyring() }; }
TrustAnchors no_anchors() { return { "Tavik", {}, {} }; }
TrustAnchors missing_anchors() { return { "Tavik", "/nonexistent/ca.pem", "/nonexistent/keyring.gpg" }; }

std::filesystem::path tampered(std::filesystem::path path, std::size_t from_end)
{
    test::flip_byte_from_end(path, from_end);
    return path;
}

INSTANTIATE_TEST_SUITE_P(Authenticode, SignatureTest, testing::Values(
    SignatureCase { "exe_accepted", [] { return kit().signed_pe("a.exe", Cert::Publisher); }, publisher, "" },
    SignatureCase { "case_of_the_kind_ignored", [] { return kit().signed_pe("A.EXE", Cert::Publisher); }, publisher, "" },
    SignatureCase { "other_publisher_name", [] { return kit().signed_pe("b.exe", Cert::Publisher); }, other_publisher,
        "not signed by Someone Else" },
    SignatureCase { "look_alike_name", [] { return kit().signed_pe("c.exe", Cert::LookAlike); }, publisher,
        "not signed by Tavik" },
    SignatureCase { "name_smuggled_into_another_field", [] { return kit().signed_pe("d.exe", Cert::SmuggledName); },
        publisher, "not signed by Tavik" },
    SignatureCase { "unsigned", [] { return kit().unsigned_pe("e.exe"); }, publisher, "signature not valid" },
    SignatureCase { "chain_to_another_ca", [] { return kit().signed_pe("f.exe", Cert::OtherCa); }, publisher,
        "signature not valid" },
    SignatureCase { "anchored_to_the_other_ca", [] { return kit().signed_pe("f2.exe", Cert::OtherCa); }, other_ca, "" },
    SignatureCase { "wrong_ca_anchor", [] { return kit().signed_pe("f3.exe", Cert::Publisher); }, other_ca,
        "signature not valid" },
    SignatureCase { "tampered_byte", [] { return tampered(kit().signed_pe("g.exe", Cert::Publisher), 2000); },
        publisher, "signature not valid" },
    SignatureCase { "no_anchor", [] { return kit().signed_pe("h.exe", Cert::Publisher); }, no_anchors,
        "no trust anchor" },
    SignatureCase { "missing_anchor", [] { return kit().signed_pe("i.exe", Cert::Publisher); }, missing_anchors,
        "trust anchor missing" }),
    [](auto const& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(Deb, SignatureTest, testing::Values(
    SignatureCase { "deb_accepted", [] { return kit().deb("a.deb", Key::Publisher); }, publisher, "" },
    SignatureCase { "later_underscore_members_allowed", [] { return kit().deb("b.deb", Key::Publisher, { "_gpgmaint" }); },
        publisher, "" },
    SignatureCase { "key_of_someone_else", [] { return kit().deb("c.deb", Key::Mallory); }, publisher,
        "not signed by Tavik" },
    SignatureCase { "publisher_name_on_a_key_not_in_the_keyring", [] { return kit().deb("d.deb", Key::Stranger); },
        publisher, "signature not valid" },
    SignatureCase { "other_publisher_name", [] { return kit().deb("e.deb", Key::Publisher); }, other_publisher,
        "not signed by Someone Else" },
    SignatureCase { "no_origin_signature", [] { return kit().deb("f.deb", Key::None); }, publisher, "not signed" },
    SignatureCase { "foreign_member", [] { return kit().deb("g.deb", Key::Publisher, { "extra" }); }, publisher,
        "not a Debian package" },
    SignatureCase { "two_origin_signatures", [] { return kit().deb("h.deb", Key::Publisher, { "_gpgorigin" }); },
        publisher, "more than one origin signature" },
    SignatureCase { "tampered_payload",
        [] {
            auto path = kit().deb("i.deb", Key::Publisher);
            // The gzip trailer of data.tar.gz sits just before the signature member.
            auto sig_size = std::filesystem::file_size(kit().deb("i-sig.deb", Key::Publisher))
                - std::filesystem::file_size(kit().deb("i-plain.deb", Key::None));
            return tampered(path, static_cast<std::size_t>(sig_size) + 4);
        },
        publisher, "signature not valid" },
    SignatureCase { "not_an_archive", [] { return kit().unsigned_pe("j.deb"); }, publisher, "not a Debian package" },
    SignatureCase { "no_anchor", [] { return kit().deb("k.deb", Key::Publisher); }, no_anchors, "no trust anchor" }),
    [](auto const& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(AppImage, SignatureTest, testing::Values(
    SignatureCase { "appimage_accepted", [] { return kit().appimage("a.AppImage", Key::Publisher); }, publisher, "" },
    SignatureCase { "key_of_someone_else", [] { return kit().appimage("b.AppImage", Key::Mallory); }, publisher,
        "not signed by Tavik" },
    SignatureCase { "embedded_key_not_trusted", [] { return kit().appimage("c.AppImage", Key::Stranger); }, publisher,
        "signature not valid" },
    SignatureCase { "unsigned", [] { return kit().appimage("d.AppImage", Key::None); }, publisher, "not signed" },
    SignatureCase { "tampered_byte", [] { return tampered(kit().appimage("e.AppImage", Key::Publisher), 10); },
        publisher, "signature not valid" },
    SignatureCase { "not_elf", [] { return kit().deb("f.AppImage", Key::Publisher); }, publisher, "not an ELF file" },
    SignatureCase { "no_anchor", [] { return kit().appimage("g.AppImage", Key::Publisher); }, no_anchors,
        "no trust anchor" }),
    [](auto const& test) { return std::string(test.param.name); });

TEST(Sha256Test, MatchesSha256sumWithRangesZeroed)
{
    test::TempDir dir;
    auto path = dir.path() / "data";
    std::string bytes;
    for (int i = 0; i < 200000; ++i)
        bytes += static_cast<char>((i * 7919) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
    auto zeroed = bytes;
    std::fill_n(zeroed.begin() + 70000, 65536 + 3, '\0');
    std::fill_n(zeroed.begin() + 5, 1, '\0');
    std::ofstream(dir.path() / "zeroed", std::ios::binary) << zeroed;

    for (auto const& [file, ranges] : { std::pair { path, std::vector<FileRange> {} },
             std::pair { path, std::vector<FileRange> { { 70000, 65539 }, { 5, 1 } } } }) {
        auto ours = sha256_hex_zeroing(file, ranges);
        ASSERT_TRUE(ours.has_value()) << ours.error();
        auto reference = test::run_process({ "/bin/sh", "-c",
            "sha256sum '" + (ranges.empty() ? path : dir.path() / "zeroed").string() + "' | cut -c1-64" });
        EXPECT_EQ(*ours + "\n", reference.out);
    }
}

// ---- the start of an accepted installer ----

// TMPDIR at a fresh directory, fake `cmd` and `xdg-open` first on PATH.
class StartTest : public testing::Test {
protected:
    void SetUp() override
    {
        save("TMPDIR");
        save("PATH");
        save("TAVIK_FAKE_RECORD");
        ::setenv("TMPDIR", m_temp.path().c_str(), 1);
        auto bin = m_temp.path() / "bin";
        std::filesystem::create_directories(bin);
        for (auto name : { "cmd", "xdg-open" }) {
            std::ofstream(bin / name) << "#!/bin/sh\n{ echo " << name
                                      << "; printf '%s\\n' \"$@\"; } > \"$TAVIK_FAKE_RECORD.part\" && "
                                         "mv \"$TAVIK_FAKE_RECORD.part\" \"$TAVIK_FAKE_RECORD\"\n";
            std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
        }
        ::setenv("PATH", (bin.string() + ":" + m_saved["PATH"].value_or("/usr/bin:/bin")).c_str(), 1);
        ::setenv("TAVIK_FAKE_RECORD", record().c_str(), 1);
    }
    void TearDown() override
    {
        // An accepted install leaves a thread that ends in the exit request.
        if (m_started)
            app.wait_for_exit(std::chrono::seconds(10));
        for (auto const& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    std::filesystem::path record() const { return m_temp.path() / "record"; }

    webview::Answer install()
    {
        auto answer = update_install(app, slot, anchors());
        m_started = m_started || answer.has_value();
        return answer;
    }

    // The installer delivered the way the page does: in base64 parts.
    std::filesystem::path deliver(std::string const& name, std::filesystem::path const& source)
    {
        auto bytes = test::read_bytes(source);
        auto begun = update_begin(slot, name, bytes.size());
        EXPECT_TRUE(begun.has_value());
        for (std::size_t at = 0; at < bytes.size(); at += 3000) {
            auto sent = update_chunk(app, slot, test::encode_base64(std::string_view(bytes).substr(at, 3000)));
            EXPECT_TRUE(sent.has_value()) << sent.error();
        }
        return m_temp.path() / "tavik-update" / name;
    }

    // An opener that reads the file a while after it was started, as a
    // package tool may, and keeps a copy of what it read.
    void use_late_opener() const
    {
        std::ofstream(record().parent_path() / "bin" / "xdg-open")
            << "#!/bin/sh\nsleep 1.5\ncat \"$1\" > \"$TAVIK_FAKE_RECORD.part\" && "
               "mv \"$TAVIK_FAKE_RECORD.part\" \"$TAVIK_FAKE_RECORD\"\n";
    }
    // What that opener read, once it has.
    std::string late_read() const
    {
        for (int i = 0; i < 500 && !std::filesystem::exists(record()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return test::read_bytes(record());
    }

    // The copies that installs checked and started, beside the downloads.
    std::vector<std::filesystem::path> started_copies() const
    {
        std::vector<std::filesystem::path> copies;
        for (auto const& entry : std::filesystem::directory_iterator(m_temp.path() / "tavik-update")) {
            if (entry.path().filename().string().starts_with(".started-")) {
                for (auto const& file : std::filesystem::directory_iterator(entry.path()))
                    copies.push_back(file.path());
            }
        }
        return copies;
    }
    // The one started copy of the download `path`.
    std::filesystem::path started_copy(std::filesystem::path const& path) const
    {
        auto copies = started_copies();
        EXPECT_EQ(copies.size(), 1u);
        if (copies.size() != 1)
            return {};
        EXPECT_EQ(copies[0].filename(), path.filename());
        struct stat folder { };
        EXPECT_EQ(::stat(copies[0].parent_path().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        return copies[0];
    }

    // The recorded command line, once the fake wrote it.
    std::vector<std::string> recorded()
    {
        for (int i = 0; i < 1000 && !std::filesystem::exists(record()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    void expect_exit_after(std::chrono::steady_clock::time_point start)
    {
        auto exit = app.wait_for_exit(std::chrono::seconds(10));
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(exit->code, 0);
        EXPECT_GE(exit->at - start, std::chrono::milliseconds(850));
    }

    fakes::FakeApp app;
    DownloadSlot slot;

private:
    void save(std::string const& name)
    {
        char const* value = std::getenv(name.c_str());
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    test::TempDir m_temp;
    std::map<std::string, std::optional<std::string>> m_saved;
    bool m_started { false };
};

TEST_F(StartTest, ExeStartsThroughCmdThenTheApplicationExits)
{
    auto path = deliver("Setup.exe", kit().signed_pe("start.exe", Cert::Publisher));
    auto start = std::chrono::steady_clock::now();
    auto answer = install();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, path.string());
    EXPECT_EQ(recorded(),
        (std::vector<std::string> { "cmd", "/C", "start", "", started_copy(path).string(), "/S", "/UPDATE", "/R" }));
    EXPECT_FALSE(app.exit_request().has_value());
    expect_exit_after(start);
    EXPECT_TRUE(slot.download.has_value()); // kept: a second install starts the same file
}

TEST_F(StartTest, DebOpensWithXdgOpen)
{
    auto path = deliver("tavik.deb", kit().deb("start.deb", Key::Publisher));
    auto start = std::chrono::steady_clock::now();
    auto answer = install();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(recorded(), (std::vector<std::string> { "xdg-open", started_copy(path).string() }));
    expect_exit_after(start);
}

TEST_F(StartTest, AppImageRunsItselfOnceMadeExecutable)
{
    auto path = deliver("Tavik.AppImage", kit().appimage("start.AppImage", Key::Publisher));
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IXUSR, 0u); // a fresh download is not executable
    auto start = std::chrono::steady_clock::now();
    auto answer = install();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto copy = started_copy(path);
    EXPECT_EQ(recorded(), (std::vector<std::string> { copy.string() }));
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);
    expect_exit_after(start);
}

TEST_F(StartTest, InstallerReadsTheCheckedBytesWhateverThePageSendsAfter)
{
    use_late_opener();
    auto source = kit().deb("late.deb", Key::Publisher);
    auto path = deliver("tavik.deb", source);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(install().has_value());

    // What the page could still send before the application leaves.
    std::string const refused = "an installer has already been started";
    for (auto name : { "tavik.deb", "other.deb" }) {
        auto begun = update_begin(slot, name, 0);
        ASSERT_FALSE(begun.has_value()) << name;
        EXPECT_EQ(begun.error(), refused);
    }
    auto sent = update_chunk(app, slot, test::encode_base64("unsigned bytes"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), refused);
    struct stat st { };
    ASSERT_EQ(::stat(started_copy(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);

    EXPECT_EQ(late_read(), test::read_bytes(source));
    expect_exit_after(start);
}

// A second instance of the program shares the download folder; its page may
// begin a download of the same name while this installer is yet to read its
// file. What was checked is still what the installer reads.
TEST_F(StartTest, InstallerReadsTheCheckedBytesWhateverAnotherInstanceSends)
{
    use_late_opener();
    auto source = kit().deb("shared.deb", Key::Publisher);
    deliver("tavik.deb", source);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(install().has_value());

    DownloadSlot other; // the other process's own state
    ASSERT_TRUE(update_begin(other, "tavik.deb", 0).has_value());
    ASSERT_TRUE(update_chunk(app, other, test::encode_base64("unsigned bytes")).has_value());

    EXPECT_EQ(late_read(), test::read_bytes(source));
    expect_exit_after(start);
}

TEST_F(StartTest, RefusedInstallerIsNotStartedAndStays)
{
    auto path = deliver("Setup.exe", kit().signed_pe("refused.exe", Cert::LookAlike));
    auto answer = install();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "installer signature refused: not signed by Tavik");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(std::filesystem::exists(record()));
    EXPECT_FALSE(app.exit_request().has_value());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(started_copies().empty());
}

TEST_F(StartTest, MissingStarterIsReported)
{
    deliver("Setup.exe", kit().signed_pe("nocmd.exe", Cert::Publisher));
    ::setenv("PATH", "/usr/bin:/bin", 1); // the verifiers, but no cmd
    auto answer = install();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), std::string("Failed to start installer: ") + std::strerror(ENOENT));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(app.exit_request().has_value());
    // Nothing started, so the page may deliver again.
    EXPECT_TRUE(update_begin(slot, "Setup.exe", 0).has_value());
}

} // namespace
} // namespace tavik::shell
