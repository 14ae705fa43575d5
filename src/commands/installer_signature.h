#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::shell {

// What an installer's signature is checked against. An empty anchor path
// means no anchor: every installer of that form is refused.
struct TrustAnchors {
    std::string signer;                       // the publisher's name
    std::filesystem::path authenticode_ca;    // PEM bundle for .exe and .msi
    std::filesystem::path openpgp_keyring;    // gpgv keyring for .deb and .AppImage
};

// The anchors of this build (TAVIK_UPDATE_SIGNER, TAVIK_UPDATE_CA,
// TAVIK_UPDATE_KEYRING), from tavik_trust_anchors. The end-to-end tests'
// second module defines it instead, so no shipped binary trusts their keys.
[[nodiscard]] TrustAnchors build_trust_anchors();

// Checks that the installer at `path` carries a valid signature by
// `anchors.signer`, chosen by the name's ending (ASCII case ignored):
//   .exe, .msi   Authenticode, by osslsigncode against the CA bundle; the
//                signer certificate's one common name must equal the signer;
//   .deb         the debsigs "_gpgorigin" member over debian-binary,
//                control.tar.* and data.tar.*, by gpgv against the keyring;
//   .appimage    the signature embedded in the ELF section ".sha256_sig" over
//                the hex SHA-256 of the file with ".sha256_sig" and
//                ".sig_key" read as zeros, by gpgv against the keyring (the
//                key in ".sig_key" is not trusted);
// for OpenPGP the signing key's primary user id must be the signer, alone or
// followed by " <" or " (". The error is a short reason. Any thread.
[[nodiscard]] std::expected<void, std::string>
verify_installer(std::filesystem::path const& path, TrustAnchors const& anchors);

// A section's place in an ELF file.
struct FileRange {
    std::uint64_t offset { 0 };
    std::uint64_t size { 0 };
};

// The file bytes of the one section named `name` (nullopt when there is
// none). Fails on a file that is not a little-endian ELF, on bounds outside
// the file and on a name that appears twice.
[[nodiscard]] std::expected<std::optional<FileRange>, std::string>
elf_section_range(std::filesystem::path const& path, std::string_view name);

// The lower-case hex SHA-256 of the file, with the bytes of `zeroed` read as zeros.
[[nodiscard]] std::expected<std::string, std::string>
sha256_hex_zeroing(std::filesystem::path const& path, std::vector<FileRange> const& zeroed);

} // namespace tavik::shell
