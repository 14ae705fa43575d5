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

    // Replaces the secret of the entry that readers find, whatever other
    // attributes its writer gave it; only when there is none is a new entry
    // made. A second match (left by another tool) is removed, so that every
    // reader sees this secret.
    std::expected<void, std::string> write(std::string const& secret) override
    {
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GError* raw = nullptr;
        GHashTable* attributes = secret_attributes_build(signin_schema(), "service", m_id.service.c_str(),
            "username", m_id.username.c_str(), nullptr);
        GList* items = secret_service_search_sync(nullptr, signin_schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &raw);
        g_hash_table_unref(attributes);
        ErrorPtr error(raw);
        struct ListFree {
            void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
        };
        std::unique_ptr<GList, ListFree> found(items);
        if (error)
            return std::unexpected(message_of(error.get()));

        if (!found) {
            std::string label = "Password for '" + m_id.username + "' on '" + m_id.service + "'";
            gboolean ok = secret_password_store_binary_sync(signin_schema(), SECRET_COLLECTION_DEFAULT,
                label.c_str(), value.get(), nullptr, &raw, "service", m_id.service.c_str(), "username",
                m_id.username.c_str(), nullptr);
            error.reset(raw);
            if (!ok || error)
                return std::unexpected(message_of(error.get()));
            return {};
        }

        auto* first = SECRET_ITEM(found.get()->data);
        if (!secret_item_set_secret_sync(first, value.get(), nullptr, &raw) || raw) {
            error.reset(raw);
            return std::unexpected(message_of(error.get()));
        }
        for (GList* rest = found.get()->next; rest; rest = rest->next) {
            // The new secret is in place; a stale twin that cannot be removed
            // is no failure of the write.
            GError* ignored = nullptr;
            secret_item_delete_sync(SECRET_ITEM(rest->data), nullptr, &ignored);
            g_clear_error(&ignored);
        }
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
