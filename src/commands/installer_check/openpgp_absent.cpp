// Systems without gpgv (Windows) verify no OpenPGP signature: .deb and .AppImage installers,
// which they could not run anyway, are refused.
#include "src/commands/installer_check/formats.h"

namespace tavik::shell::installer_check {

std::expected<void, std::string> verify_deb(std::filesystem::path const&, TrustAnchors const&)
{
    return std::unexpected(std::string("no OpenPGP verifier on this system"));
}

std::expected<void, std::string> verify_appimage(std::filesystem::path const&, TrustAnchors const&)
{
    return std::unexpected(std::string("no OpenPGP verifier on this system"));
}

} // namespace tavik::shell::installer_check
