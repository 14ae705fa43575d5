#include "build_settings.h"
#include "src/commands/installer_signature.h"

namespace tavik::shell {

TrustAnchors build_trust_anchors()
{
    return { std::string(settings::update_signer), std::filesystem::path(std::string(settings::update_ca)),
        std::filesystem::path(std::string(settings::update_keyring)) };
}

} // namespace tavik::shell
