#include "tests/support/signing_kit.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "src/commands/installer_signature.h"
#include "tests/support/process.h"

namespace tavik::test {

namespace {

std::string quoted(std::filesystem::path const& path) { return "'" + path.string() + "'"; }

char const* const publisher_uid = "Tavik <release@tavik.example>";
char const* const mallory_uid = "Mallory <mallory@evil.example>";
char const* const stranger_uid = "Tavik <stranger@evil.example>";

char const* uid(SigningKit::Key key)
{
    switch (key) {
    case SigningKit::Key::Publisher:
        return publisher_uid;
    case SigningKit::Key::Mallory:
        return mallory_uid;
    case SigningKit::Key::Stranger:
        return stranger_uid;
    case SigningKit::Key::None:
        break;
    }
    return "";
}

void write_at(std::filesystem::path const& path, std::uint64_t offset, std::string const& bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

SigningKit::SigningKit(std::filesystem::path dir)
    : m_dir(std::move(dir))
    , m_gnupg(m_dir / "gnupg")
    , m_ca(m_dir / "ca.pem")
    , m_other_ca(m_dir / "other-ca.pem")
    , m_keyring(m_dir / "keyring.gpg")
{
    // Two CAs and one code-signing certificate per identity.
    sh(R"(
ca() { openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3 -subj "/CN=$2" \
         -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null; }
leaf() { openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null &&
         openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -out "$1.pem" -days 3 \
           -extfile ext.cnf 2>/dev/null; }
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > ext.cnf
ca ca "Updater Test Root" && ca other-ca "Other Root" &&
leaf publisher "/O=Tavik Org/CN=Tavik" ca &&
leaf lookalike "/O=Tavik Org/CN=Tavik Evil" ca &&
leaf smuggled "/O=x\/CN=Tavik/CN=Evil" ca &&
leaf otherca "/O=Tavik Org/CN=Tavik" other-ca
)");

    // A minimal PE program.
    sh("printf '.text\\n.globl _start\\n_start:\\n ret\\n' > pe.s && x86_64-w64-mingw32-as pe.s -o pe.o && "
       "x86_64-w64-mingw32-ld pe.o -o plain.exe --entry _start");

    // OpenPGP keys; the anchor keyring holds two of the three.
    std::filesystem::create_directories(m_gnupg);
    std::filesystem::permissions(m_gnupg, std::filesystem::perms::owner_all);
    sh(std::string("for id in '") + publisher_uid + "' '" + mallory_uid + "' '" + stranger_uid + "'; do "
       "gpg --batch --quiet --pinentry-mode loopback --passphrase '' --quick-gen-key \"$id\" ed25519 sign never "
       "2>/dev/null || exit 1; done && "
       "gpg --batch --export '" + publisher_uid + "' '" + mallory_uid + "' > " + quoted(m_keyring));
}

SigningKit::~SigningKit()
{
    try {
        sh("gpgconf --kill all");
    } catch (...) {
    }
}

void SigningKit::sh(std::string const& script) const
{
    auto result = run_process({ "/bin/sh", "-c", "cd " + quoted(m_dir) + " && " + script },
        { .env = { { "GNUPGHOME", m_gnupg.string() } }, .timeout = std::chrono::seconds(60) });
    if (result.exit_code != 0)
        throw std::runtime_error("signing kit: " + script + "\n" + result.out + result.err);
}

std::filesystem::path SigningKit::unsigned_pe(std::string const& name) const
{
    auto out = m_dir / name;
    std::filesystem::copy_file(m_dir / "plain.exe", out, std::filesystem::copy_options::overwrite_existing);
    return out;
}

std::filesystem::path SigningKit::signed_pe(std::string const& name, Cert cert) const
{
    char const* stem = cert == Cert::Publisher ? "publisher"
        : cert == Cert::LookAlike             ? "lookalike"
        : cert == Cert::SmuggledName          ? "smuggled"
                                              : "otherca";
    auto out = m_dir / name;
    std::filesystem::remove(out);
    sh(std::string("osslsigncode sign -certs ") + stem + ".pem -key " + stem + ".key -in plain.exe -out "
        + quoted(out) + " >/dev/null");
    return out;
}

std::filesystem::path SigningKit::deb(std::string const& name, Key key, std::vector<std::string> const& extra) const
{
    auto out = m_dir / name;
    auto work = m_dir / (name + ".d");
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work / "root");
    std::filesystem::remove(out);
    std::string script = "cd " + quoted(work) + " && printf '2.0\\n' > debian-binary && "
        "printf 'Package: tavik\\n' > control && tar -czf control.tar.gz control && "
        "printf 'payload' > root/file && tar -czf data.tar.gz -C root file && "
        "ar rcDS " + quoted(out) + " debian-binary control.tar.gz data.tar.gz";
    if (key != Key::None)
        script += " && cat debian-binary control.tar.gz data.tar.gz > signed && "
                  "gpg --batch --yes --quiet --local-user '" + std::string(uid(key)) + "' --detach-sign -o _gpgorigin signed && "
                  "ar qDS " + quoted(out) + " _gpgorigin";
    sh(script);
    // Written by hand: ar itself would replace a member of the same name.
    for (auto const& member : extra) {
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10s`\n", (member + "/").c_str(), "0", "0", "0",
            "644", "2");
        std::ofstream(out, std::ios::binary | std::ios::app) << std::string_view(header, 60) << "x\n";
    }
    return out;
}

std::filesystem::path SigningKit::appimage(std::string const& name, Key key) const
{
    auto out = m_dir / name;
    std::filesystem::remove(out);
    sh("head -c 1024 /dev/zero > sig.zero && head -c 8192 /dev/zero > key.zero && "
       "objcopy --add-section .sha256_sig=sig.zero --add-section .sig_key=key.zero "
       "'" TAVIK_FAKE_APPIMAGE "' " + quoted(out));
    if (key == Key::None)
        return out;

    // As the AppImage tool does: the hex SHA-256 of the file with both
    // sections still zero, signed as armoured text; then both are filled in.
    sh("printf '%s' \"$(sha256sum " + quoted(out) + " | cut -c1-64)\" > digest && "
       "gpg --batch --yes --quiet --armor --textmode --local-user '" + std::string(uid(key)) + "' "
       "--detach-sign -o digest.asc digest && gpg --batch --armor --export '" + std::string(uid(key)) + "' > key.asc");
    auto sig = shell::elf_section_range(out, ".sha256_sig");
    auto pub = shell::elf_section_range(out, ".sig_key");
    if (!sig || !*sig || !pub || !*pub)
        throw std::runtime_error("no signature sections in " + out.string());
    write_at(out, (*sig)->offset, read_bytes(m_dir / "digest.asc"));
    write_at(out, (*pub)->offset, read_bytes(m_dir / "key.asc"));
    return out;
}

std::string read_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void flip_byte_from_end(std::filesystem::path const& path, std::size_t offset)
{
    auto bytes = read_bytes(path);
    bytes[bytes.size() - 1 - offset] = static_cast<char>(bytes[bytes.size() - 1 - offset] ^ 0x01);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string encode_base64(std::string_view bytes)
{
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        auto v = std::uint32_t(std::uint8_t(bytes[i])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8
            | std::uint8_t(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (auto rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2)
            v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += rest == 2 ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace tavik::test
