#pragma once

#include "shared-signin/dir_lock.h"
#include "shared-signin/service_client.h"
#include "shared-signin/vault.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tavik::signin {

// What a caller uses of the shared sign-in for one task; built per task and dropped after.
struct SharedSignin {
    VaultId vault;
    std::filesystem::path dir;
    std::chrono::milliseconds lock_timeout { std::chrono::seconds(3) };
    HttpClient client;
    std::shared_ptr<VaultBackend> backend; // where `vault` lives
};

// The handle every caller of the product builds: signin_dir(), vault_id(), the client for
// `endpoint` and the system credential store, 3 seconds of lock timeout.
[[nodiscard]] SharedSignin shared_signin(ServiceEndpoint const& endpoint = product_endpoint());

// The failure of a sign-in operation, with the code that callers print or hand to the page.
struct SigninError {
    enum class Kind { Busy, Refused, NoVault, Other };
    Kind kind;
    std::string other_code; // the code of Other: "unavailable", "bad-reply", "bad-token", ...

    // "busy", "refused", "no-vault" or the code of Other.
    [[nodiscard]] std::string code() const;

    static SigninError busy() { return { Kind::Busy, {} }; }
    static SigninError refused() { return { Kind::Refused, {} }; }
    static SigninError no_vault() { return { Kind::NoVault, {} }; }
    static SigninError other(std::string code) { return { Kind::Other, std::move(code) }; }
};

// Signs the shared session out for every app on the machine: under the device lock, logs
// the stored session out at the service (outcome ignored), deletes the entry and raises the
// sign-out stamp. True when a record was found. Busy when the lock cannot be had, NoVault when
// the store fails (no stamp is written then). Blocks; any thread.
[[nodiscard]] std::expected<bool, SigninError> sign_out_everywhere(SharedSignin const& signin);

// The stamp that follows `previous` at clock value `now`: previous + 1 when that is larger
// than now, else now.
[[nodiscard]] std::int64_t next_signed_out_at(std::int64_t previous, std::int64_t now);

} // namespace tavik::signin
