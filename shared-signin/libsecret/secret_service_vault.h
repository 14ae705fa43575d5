#pragma once

#include "shared-signin/vault.h"

namespace tavik::signin {

// The Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret.
//
// The entry other apps must find: an item of the default collection whose attributes are
//   service  = VaultId::service   (for example "test.tavik.desktop.signin")
//   username = VaultId::username  ("shared")
// with the secret stored as UTF-8 text (content type "text/plain"). Items are written under the
// schema name "org.freedesktop.Secret.Generic" but found by the two attributes alone, whatever
// schema name their writer used, so
//   secret-tool lookup service test.tavik.desktop.signin username shared
// reads the same entry. No Secret Service on the session bus is a failure of every operation;
// nothing falls back to a file.
class SecretServiceVault final : public VaultBackend {
public:
    [[nodiscard]] std::expected<std::unique_ptr<VaultEntry>, std::string>
    open(VaultId const& id) override;
};

} // namespace tavik::signin
