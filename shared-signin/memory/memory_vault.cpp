#include "shared-signin/memory/memory_vault.h"

#include "shared-signin/text.h"

namespace tavik::signin {

class MemoryEntry final : public VaultEntry {
public:
    MemoryEntry(MemoryVault& vault, MemoryVault::Key key)
        : m_vault(vault)
        , m_key(std::move(key))
    {
    }

    std::expected<std::optional<std::string>, std::string> read() override
    {
        std::lock_guard lock(m_vault.m_mutex);
        if (m_vault.m_failures.read)
            return std::unexpected(*m_vault.m_failures.read);
        auto it = m_vault.m_items.find(m_key);
        if (it == m_vault.m_items.end())
            return std::optional<std::string> {};
        if (!detail::is_valid_utf8(it->second))
            return std::unexpected(std::string("secret is not text"));
        return std::optional<std::string> { it->second };
    }

    std::expected<void, std::string> write(std::string const& secret) override
    {
        std::lock_guard lock(m_vault.m_mutex);
        if (m_vault.m_failures.write)
            return std::unexpected(*m_vault.m_failures.write);
        m_vault.m_items[m_key] = secret;
        return {};
    }

    std::expected<void, std::string> remove() override
    {
        std::lock_guard lock(m_vault.m_mutex);
        if (m_vault.m_failures.remove)
            return std::unexpected(*m_vault.m_failures.remove);
        m_vault.m_items.erase(m_key);
        return {};
    }

private:
    MemoryVault& m_vault;
    MemoryVault::Key m_key;
};

std::expected<std::unique_ptr<VaultEntry>, std::string> MemoryVault::open(VaultId const& id)
{
    std::lock_guard lock(m_mutex);
    if (m_failures.open)
        return std::unexpected(*m_failures.open);
    return std::make_unique<MemoryEntry>(*this, Key { id.service, id.username });
}

void MemoryVault::set_failures(Failures failures)
{
    std::lock_guard lock(m_mutex);
    m_failures = std::move(failures);
}

void MemoryVault::put(VaultId const& id, std::string secret)
{
    std::lock_guard lock(m_mutex);
    m_items[Key { id.service, id.username }] = std::move(secret);
}

std::optional<std::string> MemoryVault::get(VaultId const& id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(Key { id.service, id.username });
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

} // namespace tavik::signin
