#include "src/commands/installer_signature.h"

#include "platform/os/paths.h"
#include "platform/url/ascii.h"
#include "src/commands/installer_check/formats.h"

namespace tavik::shell {

using url::ascii_lower;
using Reason = std::unexpected<std::string>;

std::expected<void, std::string> verify_installer(std::filesystem::path const& path, TrustAnchors const& anchors)
{
    if (anchors.signer.empty())
        return Reason(std::string("no publisher configured"));
    auto name = ascii_lower(os::path_to_utf8(path.filename()));
    if (name.ends_with(".exe") || name.ends_with(".msi"))
        return installer_check::verify_authenticode(path, anchors);
    if (name.ends_with(".appimage"))
        return installer_check::verify_appimage(path, anchors);
    if (name.ends_with(".deb"))
        return installer_check::verify_deb(path, anchors);
    return Reason(std::string("unsupported installer kind"));
}

} // namespace tavik::shell
