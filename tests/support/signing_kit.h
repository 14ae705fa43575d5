#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::test {

// Signing material made with the real tools at test time: a code-signing CA
// with certificates for several subjects, a second CA, OpenPGP keys in a
// private GnuPG home, and builders for signed installers of every form.
class SigningKit {
public:
    explicit SigningKit(std::filesystem::path dir);
    ~SigningKit(); // stops the GnuPG agent it started
    SigningKit(SigningKit const&) = delete;
    SigningKit& operator=(SigningKit const&) = delete;

    // PEM bundles.
    [[nodiscard]] std::filesystem::path const& ca() const { return m_ca; }
    [[nodiscard]] std::filesystem::path const& other_ca() const { return m_other_ca; }
    // Holds the keys of "Tavik <release@tavik.example>" and "Mallory <mallory@evil.example>".
    [[nodiscard]] std::filesystem::path const& keyring() const { return m_keyring; }

    // Code-signing identities: the certificate's subject, its issuing CA.
    enum class Cert { Publisher, LookAlike, SmuggledName, OtherCa };

    // A minimal PE executable, unsigned.
    [[nodiscard]] std::filesystem::path unsigned_pe(std::string const& name) const;
    // The same, signed by `cert` with osslsigncode.
    [[nodiscard]] std::filesystem::path signed_pe(std::string const& name, Cert cert) const;

    // OpenPGP signers. Stranger carries the publisher's name but is not in keyring().
    enum class Key { Publisher, Mallory, Stranger, None };

    // A Debian package whose "_gpgorigin" member is made by `key` (none: no member).
    // `extra` members are appended after it.
    [[nodiscard]] std::filesystem::path deb(std::string const& name, Key key,
        std::vector<std::string> const& extra = {}) const;
    // An ELF program with the AppImage signature sections, signed by `key`
    // (none: the sections stay zero). Run, it writes its arguments to
    // $TAVIK_FAKE_RECORD.
    [[nodiscard]] std::filesystem::path appimage(std::string const& name, Key key) const;

private:
    void sh(std::string const& script) const;

    std::filesystem::path m_dir, m_gnupg, m_ca, m_other_ca, m_keyring;
};

// The file's bytes.
[[nodiscard]] std::string read_bytes(std::filesystem::path const& path);
// Flips one byte at `offset` from the end.
void flip_byte_from_end(std::filesystem::path const& path, std::size_t offset);
// Standard base64 with padding.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

} // namespace tavik::test
