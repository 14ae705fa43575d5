// The trust anchors of the shell that the updater's end-to-end test runs:
// the build's signer, with the CA bundle and keyring that the test made and
// names in TAVIK_TEST_UPDATE_CA and TAVIK_TEST_UPDATE_KEYRING. Only that test
// module is built from this file.
#include <cstdlib>

#include "build_settings.h"
#include "src/commands/installer_signature.h"

namespace tavik::shell {

TrustAnchors build_trust_anchors()
{
    auto path = [](char const* name) {
        char const* value = std::getenv(name);
        return std::filesystem::path(value ? value : "");
    };
    return { std::string(settings::update_signer), path("TAVIK_TEST_UPDATE_CA"), path("TAVIK_TEST_UPDATE_KEYRING") };
}

} // namespace tavik::shell
