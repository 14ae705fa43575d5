#pragma once

// One verifier per installer format, each in a file of its own; verify_installer() picks one by
// the file name's ending. Each gives a short reason when it refuses.

#include <expected>
#include <filesystem>
#include <string>

#include "src/commands/installer_signature.h"

namespace tavik::shell::installer_check {

// Authenticode of .exe and .msi: by osslsigncode on Linux, by WinVerifyTrust on Windows.
[[nodiscard]] std::expected<void, std::string> verify_authenticode(std::filesystem::path const& path,
    TrustAnchors const& anchors);
// The debsigs origin signature of a .deb, by gpgv.
[[nodiscard]] std::expected<void, std::string> verify_deb(std::filesystem::path const& path,
    TrustAnchors const& anchors);
// The signature embedded in an .AppImage, by gpgv.
[[nodiscard]] std::expected<void, std::string> verify_appimage(std::filesystem::path const& path,
    TrustAnchors const& anchors);

} // namespace tavik::shell::installer_check
