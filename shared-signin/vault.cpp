#include "shared-signin/vault.h"

#include "build_settings.h"

namespace tavik::signin {

VaultId vault_id()
{
    return VaultId {
        .service = std::string(settings::vault_domain) + ".desktop.signin",
        .username = "shared",
    };
}

std::expected<std::unique_ptr<VaultEntry>, std::string> vault_entry(VaultBackend& backend,
                                                                    VaultId const& id)
{
    return backend.open(id);
}

std::expected<std::optional<SharedRecord>, std::string> load_record(VaultBackend& backend,
                                                                   VaultId const& id)
{
    auto entry = vault_entry(backend, id);
    if (!entry)
        return std::unexpected(entry.error());
    auto secret = (*entry)->read();
    if (!secret)
        return std::unexpected(secret.error());
    if (!*secret)
        return std::optional<SharedRecord> {};
    return parse_shared_record(**secret);
}

std::expected<void, std::string> vault_store(VaultBackend& backend, VaultId const& id,
                                             std::string const& text)
{
    auto entry = vault_entry(backend, id);
    if (!entry)
        return std::unexpected(entry.error());
    return (*entry)->write(text);
}

std::expected<void, std::string> vault_delete(VaultBackend& backend, VaultId const& id)
{
    auto entry = vault_entry(backend, id);
    if (!entry)
        return std::unexpected(entry.error());
    return (*entry)->remove();
}

} // namespace tavik::signin
