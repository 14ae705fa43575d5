// The Windows credential store: one generic credential of the Credential Manager whose target
// is the service name and whose user name is VaultId::username. The secret is the record's
// UTF-8 text as the credential blob. It persists on this machine only: a refresh token has no
// business roaming with the user's profile to other machines.
#include "shared-signin/vault.h"

#include "platform/os/windows/wide.h"
#include "shared-signin/text.h"

#include <windows.h>
#include <wincred.h>

#include <vector>

namespace tavik::signin {
namespace {

using os::widen;

std::string last_error_text() { return os::windows_error_text(GetLastError()); }

class CredentialEntry final : public VaultEntry {
public:
    explicit CredentialEntry(VaultId const& id)
        : m_target(widen(id.service))
        , m_user(widen(id.username))
    {
    }

    std::expected<std::optional<std::string>, std::string> read() override
    {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(m_target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            if (GetLastError() == ERROR_NOT_FOUND)
                return std::optional<std::string> {};
            return std::unexpected(last_error_text());
        }
        std::string text(reinterpret_cast<char const*>(credential->CredentialBlob),
            credential->CredentialBlobSize);
        CredFree(credential);
        if (!detail::is_valid_utf8(text))
            return std::unexpected(std::string("the stored secret is not valid text"));
        return std::optional<std::string> { std::move(text) };
    }

    std::expected<void, std::string> write(std::string const& secret) override
    {
        std::vector<BYTE> blob(secret.begin(), secret.end());
        CREDENTIALW credential {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = m_target.data();
        credential.UserName = m_user.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = blob.data();
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0))
            return std::unexpected(last_error_text());
        return {};
    }

    std::expected<void, std::string> remove() override
    {
        if (!CredDeleteW(m_target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
            return std::unexpected(last_error_text());
        return {};
    }

private:
    std::wstring m_target;
    std::wstring m_user;
};

class CredentialManagerVault final : public VaultBackend {
public:
    std::expected<std::unique_ptr<VaultEntry>, std::string> open(VaultId const& id) override
    {
        return std::make_unique<CredentialEntry>(id);
    }
};

} // namespace

std::shared_ptr<VaultBackend> system_vault()
{
    return std::make_shared<CredentialManagerVault>();
}

} // namespace tavik::signin
