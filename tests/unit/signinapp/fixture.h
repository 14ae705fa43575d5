#pragma once

// The fixture of the app's sign-in tests: a private sign-in directory, the
// store in memory and the four service calls on a loopback HTTPS server
// whose replies each test sets.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared-signin/memory/memory_vault.h"
#include "shared-signin/record.h"
#include "shared-signin/vault.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace tavik::shell::test {

namespace fs = std::filesystem;

inline std::string const refresh_path = "/api/auth/refresh";
inline std::string const ticket_path = "/api/sso/ticket";
inline std::string const redeem_path = "/api/sso/client-session";
inline std::string const logout_path = "/api/auth/logout";

inline std::string const stored_user = "user-1";
inline std::string const stored_token = "refresh-STORED-0123456789";
inline std::string const renewed_token = "refresh-RENEWED-0123456789";
inline std::string const access_token = "access-NEW-0123456789";
inline std::string const ticket = "ticket-0123456789abcdef";
inline std::string const session_user = "user-7";
inline std::string const session_token = "refresh-SESSION-0123456789";

struct Reply {
    int status { 200 };
    std::string body;
};

// What the server saw: the path and whether the device lock was held then.
struct Seen {
    std::string path;
    bool lock_held;
    std::optional<std::string> stored; // the store's entry at that moment
    std::string authorization;
    std::string body;
};

class SigninAppTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the reply of one path; safe while the server runs.
    void reply(std::string const& path, Reply value);
    [[nodiscard]] std::vector<Seen> seen() const;
    [[nodiscard]] std::vector<std::string> seen_paths() const;
    [[nodiscard]] std::string origin() const { return m_server.origin(); }

    void put_record(std::string const& user = stored_user, std::string const& token = stored_token);
    [[nodiscard]] std::optional<signin::SharedRecord> stored_record() const;
    void write_stamp(std::int64_t stamp);
    [[nodiscard]] bool lock_held() const { return fs::exists(m_dir / "device.lock"); }

    tavik::test::TempDir m_tmp;
    fs::path m_dir = m_tmp.path() / "shared";
    signin::VaultId m_id = signin::vault_id();
    std::shared_ptr<signin::MemoryVault> m_vault = std::make_shared<signin::MemoryVault>();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
    std::vector<Seen> m_seen;
    // Last, so it stops before what its handlers use goes away.
    tavik::test::LoopbackHttpsServer m_server;
};

// Standard error of `run`, as the sign-in log lines reach it.
[[nodiscard]] std::string stderr_of(std::function<void()> const& run);

} // namespace tavik::shell::test
