#pragma once

#include "shared-signin/vault.h"

#include <map>
#include <mutex>
#include <utility>

namespace tavik::signin {

// A credential store in memory, for logic tests. A failure can be set per operation.
class MemoryVault final : public VaultBackend {
public:
    struct Failures {
        std::optional<std::string> open {};
        std::optional<std::string> read {};
        std::optional<std::string> write {};
        std::optional<std::string> remove {};
    };

    [[nodiscard]] std::expected<std::unique_ptr<VaultEntry>, std::string>
    open(VaultId const& id) override;

    void set_failures(Failures failures);
    // Puts `secret` in place directly, as another app would have.
    void put(VaultId const& id, std::string secret);
    [[nodiscard]] std::optional<std::string> get(VaultId const& id) const;

private:
    friend class MemoryEntry;
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex m_mutex;
    std::map<Key, std::string> m_items;
    Failures m_failures;
};

} // namespace tavik::signin
