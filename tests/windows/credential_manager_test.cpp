// The credential store on Windows: the Credential Manager's generic credentials, under wine.
#include "platform/os/windows/wide.h"
#include "shared-signin/vault.h"
#include "tests/windows/support.h"

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

using namespace tavik::signin;

namespace {

class CredentialManagerTest : public testing::Test {
protected:
    ~CredentialManagerTest() override { (void)vault_delete(*m_backend, m_id); }

    std::optional<std::string> read_secret()
    {
        auto entry = vault_entry(*m_backend, m_id);
        EXPECT_TRUE(entry);
        auto secret = (*entry)->read();
        EXPECT_TRUE(secret) << secret.error();
        return secret ? *secret : std::nullopt;
    }

    std::shared_ptr<VaultBackend> m_backend = system_vault();
    VaultId m_id { tavik::wintest::unique_name("test.tavik.wine.") + ".desktop.signin", "shared" };
};

TEST_F(CredentialManagerTest, MissingEntryIsNoneAndDeletes)
{
    auto record = load_record(*m_backend, m_id);
    ASSERT_TRUE(record) << record.error();
    EXPECT_FALSE(*record);
    EXPECT_TRUE(vault_delete(*m_backend, m_id));
}

TEST_F(CredentialManagerTest, StoresReadsOverwritesAndDeletes)
{
    auto first = shared_record_new("user-1", "first-token-0123456789");
    auto second = shared_record_new("user-2", "second-token-0123456789");
    ASSERT_TRUE(vault_store(*m_backend, m_id, shared_record_to_json(*first)));
    ASSERT_TRUE(vault_store(*m_backend, m_id, shared_record_to_json(*second)));
    auto record = load_record(*m_backend, m_id);
    ASSERT_TRUE(record) << record.error();
    ASSERT_TRUE(*record);
    EXPECT_EQ((*record)->user_id, "user-2");
    EXPECT_EQ((*record)->refresh_token, "second-token-0123456789");

    ASSERT_TRUE(vault_delete(*m_backend, m_id));
    EXPECT_EQ(read_secret(), std::nullopt);
}

TEST_F(CredentialManagerTest, PersianTextComesBackByteForByte)
{
    std::string text = "{\"note\":\"\u0648\u0631\u0648\u062f \u0645\u0634\u062a\u0631\u06a9\"}";
    ASSERT_TRUE(vault_store(*m_backend, m_id, text));
    EXPECT_EQ(read_secret(), text);
}

// What other apps of the maker find: a generic credential whose target is the service name,
// user "shared", the UTF-8 text as its blob, kept on this machine only.
TEST_F(CredentialManagerTest, EntryIsTheGenericCredentialOfTheServiceName)
{
    ASSERT_TRUE(vault_store(*m_backend, m_id, "abc"));
    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(CredReadW(tavik::os::widen(m_id.service).c_str(), CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(tavik::os::narrow(credential->UserName), "shared");
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(credential->CredentialBlob), credential->CredentialBlobSize),
        "abc");
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    CredFree(credential);
}

TEST_F(CredentialManagerTest, BlobThatIsNotTextIsAnError)
{
    auto target = tavik::os::widen(m_id.service);
    auto user = tavik::os::widen(m_id.username);
    BYTE blob[] = { 0xFF, 0xFE, 0x00 };
    CREDENTIALW credential {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = sizeof blob;
    credential.CredentialBlob = blob;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0));
    auto record = load_record(*m_backend, m_id);
    EXPECT_FALSE(record);
}

} // namespace
