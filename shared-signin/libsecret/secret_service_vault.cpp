#include "shared-signin/libsecret/secret_service_vault.h"

#include "shared-signin/text.h"

#include <libsecret/secret.h>

namespace tavik::signin {
namespace {

SecretSchema const* signin_schema()
{
    static SecretSchema const schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "username", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

std::string message_of(GError* error)
{
    return error && error->message ? std::string(error->message) : std::string("credential store failed");
}

class SecretServiceEntry final : public VaultEntry {
public:
    explicit SecretServiceEntry(VaultId id)
        : m_id(std::move(id))
    {
    }

    std::expected<std::optional<std::string>, std::string> read() override
    {
        GError* raw = nullptr;
        ValuePtr value(secret_password_lookup_binary_sync(signin_schema(), nullptr, &raw, "service",
            m_id.service.c_str(), "username", m_id.username.c_str(), nullptr));
        ErrorPtr error(raw);
        if (error)
            return std::unexpected(message_of(error.get()));
        if (!value)
            return std::optional<std::string> {};
        gsize length = 0;
        gchar const* bytes = secret_value_get(value.get(), &length);
        std::string text(bytes ? bytes : "", bytes ? length : 0);
        if (!detail::is_valid_utf8(text))
            return std::unexpected(std::string("the stored secret is not valid text"));
        return std::optional<std::string> { std::move(text) };
    }

    std::expected<void, std::string> write(std::string const& secret) override
    {
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        std::string label = "Password for '" + m_id.username + "' on '" + m_id.service + "'";
        GError* raw = nullptr;
        gboolean ok = secret_password_store_binary_sync(signin_schema(), SECRET_COLLECTION_DEFAULT,
            label.c_str(), value.get(), nullptr, &raw, "service", m_id.service.c_str(), "username",
            m_id.username.c_str(), nullptr);
        ErrorPtr error(raw);
        if (!ok || error)
            return std::unexpected(message_of(error.get()));
        return {};
    }

    std::expected<void, std::string> remove() override
    {
        GError* raw = nullptr;
        // False without an error means nothing matched, which counts as deleted.
        secret_password_clear_sync(signin_schema(), nullptr, &raw, "service", m_id.service.c_str(),
            "username", m_id.username.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error)
            return std::unexpected(message_of(error.get()));
        return {};
    }

private:
    VaultId m_id;
};

} // namespace

std::expected<std::unique_ptr<VaultEntry>, std::string> SecretServiceVault::open(VaultId const& id)
{
    // The Secret Service has no open step; its connection is made by the first call.
    return std::make_unique<SecretServiceEntry>(id);
}

std::shared_ptr<VaultBackend> system_vault()
{
    return std::make_shared<SecretServiceVault>();
}

} // namespace tavik::signin
