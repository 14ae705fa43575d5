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
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

constexpr char locked_text[] = "the credential store is locked and was not unlocked";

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

    // An entry that exists but stays locked is a failure, never "no entry":
    // the record and its token are still there.
    std::expected<std::optional<std::string>, std::string> read() override
    {
        auto found = search(SECRET_SEARCH_LOAD_SECRETS);
        if (!found)
            return std::unexpected(found.error());
        if (!*found)
            return std::optional<std::string> {};
        SecretItem* item = first_unlocked(found->get());
        if (!item)
            return std::unexpected(std::string(locked_text));
        ValuePtr value(secret_item_get_secret(item));
        if (!value)
            return std::unexpected(std::string("the stored secret cannot be read"));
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
        auto found = search(SECRET_SEARCH_NONE);
        if (!found)
            return std::unexpected(found.error());

        GError* raw = nullptr;
        if (!*found) {
            std::string label = "Password for '" + m_id.username + "' on '" + m_id.service + "'";
            gboolean ok = secret_password_store_binary_sync(signin_schema(), SECRET_COLLECTION_DEFAULT,
                label.c_str(), value.get(), nullptr, &raw, "service", m_id.service.c_str(), "username",
                m_id.username.c_str(), nullptr);
            ErrorPtr error(raw);
            if (!ok || error)
                return std::unexpected(message_of(error.get()));
            return {};
        }

        auto* first = SECRET_ITEM(found->get()->data);
        if (!secret_item_set_secret_sync(first, value.get(), nullptr, &raw) || raw) {
            ErrorPtr error(raw);
            return std::unexpected(message_of(error.get()));
        }
        for (GList* rest = found->get()->next; rest; rest = rest->next) {
            // The new secret is in place; a stale twin that cannot be removed
            // is no failure of the write.
            GError* ignored = nullptr;
            secret_item_delete_sync(SECRET_ITEM(rest->data), nullptr, &ignored);
            g_clear_error(&ignored);
        }
        return {};
    }

    // Unlocks as read and write do; an entry that stays locked is not
    // deleted, and that is a failure.
    std::expected<void, std::string> remove() override
    {
        auto found = search(SECRET_SEARCH_NONE);
        if (!found)
            return std::unexpected(found.error());
        for (GList* item = found->get(); item; item = item->next) {
            if (secret_item_get_locked(SECRET_ITEM(item->data)))
                return std::unexpected(std::string(locked_text));
        }
        for (GList* item = found->get(); item; item = item->next) {
            GError* raw = nullptr;
            gboolean ok = secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &raw);
            ErrorPtr error(raw);
            if (!ok || error)
                return std::unexpected(message_of(error.get()));
        }
        return {};
    }

private:
    // Every item with the two attributes, locked ones included, after asking
    // the store to unlock them; an unlock that is refused leaves them locked.
    std::expected<ItemList, std::string> search(SecretSearchFlags extra)
    {
        GError* raw = nullptr;
        GHashTable* attributes = secret_attributes_build(signin_schema(), "service", m_id.service.c_str(),
            "username", m_id.username.c_str(), nullptr);
        GList* items = secret_service_search_sync(nullptr, signin_schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra), nullptr, &raw);
        g_hash_table_unref(attributes);
        ItemList found(items);
        ErrorPtr error(raw);
        if (error)
            return std::unexpected(message_of(error.get()));
        return found;
    }

    static SecretItem* first_unlocked(GList* items)
    {
        for (GList* item = items; item; item = item->next) {
            if (!secret_item_get_locked(SECRET_ITEM(item->data)))
                return SECRET_ITEM(item->data);
        }
        return nullptr;
    }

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
