// The credential store: the same logic against memory and against a real Secret Service
// (gnome-keyring-daemon on a private session bus), and the entry other apps find.
#include "shared-signin/vault.h"

#include "shared-signin/libsecret/secret_service_vault.h"
#include "shared-signin/memory/memory_vault.h"
#include "tests/unit/signin/shared_keyring.h"

#include <gtest/gtest.h>

using namespace tavik::signin;
using tavik::test::process_keyring;

namespace {

enum class Store { Memory, SecretService };

// googletest appends this to the test names, so it may hold only letters, digits and underscores.
std::string store_name(Store store) { return store == Store::Memory ? "Memory" : "SecretService"; }

// Each TEST_P runs once per store and reaches it only through VaultBackend, so both must behave
// alike. The entry's service ends in the test's name, for instance
// "StoresReplacesAndDeletes/Memory", which also keeps the two runs apart.
class VaultTest : public testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        if (GetParam() == Store::SecretService) {
            // Called for its effect alone, before the vault is built, so that the private keyring
            // is there when the vault looks for a session bus.
            process_keyring();
            m_backend = std::make_shared<SecretServiceVault>();
        } else {
            m_backend = std::make_shared<MemoryVault>();
        }
    }

    VaultBackend& backend() { return *m_backend; }

    // A separate entry per test, so that the shared keyring starts empty for each.
    VaultId const m_id { "test.tavik.desktop.signin." + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()), "shared" };
    // Null until SetUp has run, so backend() must not be used in a constructor.
    std::shared_ptr<VaultBackend> m_backend;
};

TEST_P(VaultTest, MissingEntryIsNoneAndDeletes)
{
    // The result has two layers: the outer one fails when the store cannot be read, the inner one
    // is empty when there is no usable record.
    auto record = load_record(backend(), m_id);
    ASSERT_TRUE(record) << record.error();
    EXPECT_FALSE(*record);
    // Deleting what is not there succeeds, so callers need not look first.
    EXPECT_TRUE(vault_delete(backend(), m_id));
}

TEST_P(VaultTest, StoresReplacesAndDeletes)
{
    auto first = shared_record_new("user-1", "first-token-0123456789");
    auto second = shared_record_new("user-2", "second-token-0123456789");
    ASSERT_TRUE(vault_store(backend(), m_id, shared_record_to_json(*first)));
    // Stored under the same id with another user, so a field left over from the first record would
    // show in the checks below.
    ASSERT_TRUE(vault_store(backend(), m_id, shared_record_to_json(*second)));
    auto record = load_record(backend(), m_id);
    ASSERT_TRUE(record) << record.error();
    ASSERT_TRUE(*record);
    EXPECT_EQ((*record)->user_id, "user-2");
    EXPECT_EQ((*record)->refresh_token, "second-token-0123456789");
    // Compared with the second record's own time: storing and loading keep it and do not set a new
    // one.
    EXPECT_EQ((*record)->updated_at, second->updated_at);

    ASSERT_TRUE(vault_delete(backend(), m_id));
    record = load_record(backend(), m_id);
    ASSERT_TRUE(record);
    EXPECT_FALSE(*record);
}

// Loading must not clean up a text it cannot parse. load_record() hides that text, so the test
// reads the raw secret through vault_entry() to see that it is unchanged.
TEST_P(VaultTest, UnreadableTextIsNoneAndStaysInPlace)
{
    ASSERT_TRUE(vault_store(backend(), m_id, R"({"v":2,"user_id":"u","refresh_token":"abcdefghijklmnop"})"));
    auto record = load_record(backend(), m_id);
    ASSERT_TRUE(record);
    EXPECT_FALSE(*record);
    auto entry = vault_entry(backend(), m_id);
    ASSERT_TRUE(entry);
    auto secret = (*entry)->read();
    // Checks both layers, no error and a secret present, before the double dereference below.
    ASSERT_TRUE(secret && *secret);
    EXPECT_EQ(**secret, R"({"v":2,"user_id":"u","refresh_token":"abcdefghijklmnop"})");
}

// The names come out as Backends/VaultTest.StoresReplacesAndDeletes/Memory, so a filter can pick
// one store.
INSTANTIATE_TEST_SUITE_P(Backends, VaultTest, testing::Values(Store::Memory, Store::SecretService),
    [](auto const& test) { return store_name(test.param); });

TEST(VaultIdTest, IsTheSharedEntry)
{
    EXPECT_EQ(vault_id(), (VaultId { "test.tavik.desktop.signin", "shared" }));
}

TEST(MemoryVaultTest, PassesTheStoresMessagesOn)
{
    MemoryVault vault;
    VaultId id { "s", "u" };
    vault.set_failures({ .open = "cannot open" });
    EXPECT_EQ(load_record(vault, id).error(), "cannot open");
    // Each call replaces the whole set of failures: the open failure set before must be gone, or
    // the load would stop there and never reach the read.
    vault.set_failures({ .read = "cannot read" });
    EXPECT_EQ(load_record(vault, id).error(), "cannot read");
    vault.set_failures({ .write = "cannot write" });
    EXPECT_EQ(vault_store(vault, id, "x").error(), "cannot write");
    vault.set_failures({ .remove = "cannot delete" });
    EXPECT_EQ(vault_delete(vault, id).error(), "cannot delete");
}

// Other apps and secret-tool must find the same entry by its two attributes.
TEST(SecretServiceVaultTest, EntryIsFoundByServiceAndUsername)
{
    auto& keyring = process_keyring();
    SecretServiceVault vault;
    // The keyring is shared by the whole process, so each of these tests uses a service name of
    // its own.
    VaultId id { "interop.tavik.desktop.signin", "shared" };
    auto record = shared_record_new("user-7", "interop-token-0123456789");
    auto text = shared_record_to_json(*record);
    ASSERT_TRUE(vault_store(vault, id, text));
    // The secret is the JSON text exactly as stored, with nothing wrapped around it. The lookup
    // with "other" then shows that the username takes part in the search.
    EXPECT_EQ(tavik::test::secret_tool_lookup(keyring, id.service, "shared"), text);
    EXPECT_EQ(tavik::test::secret_tool_lookup(keyring, id.service, "other"), std::nullopt);

    // An entry written by another tool, under another schema name, is read and deleted.
    ASSERT_TRUE(vault_delete(vault, id));
    // The vault's own entry was deleted first, so what is loaded next can only be the one the tool
    // wrote.
    ASSERT_TRUE(tavik::test::secret_tool_store(keyring, id.service, "shared", text));
    auto loaded = load_record(vault, id);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(*loaded);
    EXPECT_EQ((*loaded)->user_id, "user-7");
    ASSERT_TRUE(vault_delete(vault, id));
    EXPECT_EQ(tavik::test::secret_tool_lookup(keyring, id.service, "shared"), std::nullopt);
}

// A store replaces the entry another tool wrote, so readers never find the old one.
TEST(SecretServiceVaultTest, StoreReplacesAnEntryWrittenByAnotherTool)
{
    auto& keyring = process_keyring();
    SecretServiceVault vault;
    VaultId id { "replace.tavik.desktop.signin", "shared" };
    auto old_text = shared_record_to_json(*shared_record_new("user-1", "old-token-0123456789"));
    auto new_text = shared_record_to_json(*shared_record_new("user-1", "new-token-0123456789"));
    ASSERT_TRUE(tavik::test::secret_tool_store(keyring, id.service, "shared", old_text));
    ASSERT_TRUE(vault_store(vault, id, new_text));
    EXPECT_EQ(tavik::test::secret_tool_lookup(keyring, id.service, "shared"), new_text);
    auto loaded = load_record(vault, id);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->refresh_token, "new-token-0123456789");
    ASSERT_TRUE(vault_delete(vault, id));
    // One delete leaves nothing behind, neither the vault's entry nor the one it replaced.
    EXPECT_EQ(tavik::test::secret_tool_lookup(keyring, id.service, "shared"), std::nullopt);
}

TEST(SecretServiceVaultTest, SecretThatIsNotTextIsAnError)
{
    auto& keyring = process_keyring();
    SecretServiceVault vault;
    VaultId id { "binary.tavik.desktop.signin", "shared" };
    // The bytes FF and FE never occur in valid UTF-8, so this secret cannot be read as text.
    ASSERT_TRUE(tavik::test::secret_tool_store(keyring, id.service, "shared", "\xFF\xFE not text"));
    auto loaded = load_record(vault, id);
    // The outer result fails here, whereas text that is merely no valid record loads as none. The
    // entry can still be deleted.
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(vault_delete(vault, id));
}

} // namespace
