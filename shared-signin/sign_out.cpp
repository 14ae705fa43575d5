#include "shared-signin/sign_out.h"

#include <limits>

namespace tavik::signin {

std::string SigninError::code() const
{
    switch (kind) {
    case Kind::Busy:
        return "busy";
    case Kind::Refused:
        return "refused";
    case Kind::NoVault:
        return "no-vault";
    case Kind::Other:
        return other_code;
    }
    return other_code;
}

SharedSignin shared_signin(ServiceEndpoint const& endpoint)
{
    auto dir = signin_dir();
    auto vault = vault_id();
    auto client = http_client(endpoint);
    return SharedSignin {
        .vault = std::move(vault),
        .dir = std::move(dir),
        .lock_timeout = std::chrono::seconds(3),
        .client = std::move(client),
        .backend = system_vault(),
    };
}

std::int64_t next_signed_out_at(std::int64_t previous, std::int64_t now)
{
    if (previous == std::numeric_limits<std::int64_t>::max())
        return now;
    return previous + 1 > now ? previous + 1 : now;
}

std::expected<bool, SigninError> sign_out_everywhere(SharedSignin const& signin)
{
    // 1. Nothing happens without the lock; it is released on every path out.
    auto lock = acquire_device_lock(signin.dir, signin.lock_timeout);
    if (!lock)
        return std::unexpected(SigninError::busy());

    // 2. An unreadable entry counts as no record; it is still deleted below.
    auto record = load_record(*signin.backend, signin.vault);
    if (!record)
        return std::unexpected(SigninError::no_vault());
    bool found = record->has_value();

    // 3. The service's answer changes nothing here.
    if (found)
        logout(signin.client, (*record)->refresh_token);

    // 4.
    if (!vault_delete(*signin.backend, signin.vault))
        return std::unexpected(SigninError::no_vault());

    // 5. Written after the delete, so an app that sees the stamp rise finds no record.
    // A stamp that cannot be written is not reported.
    auto stamp = next_signed_out_at(read_signed_out_at(signin.dir), now_ms());
    [[maybe_unused]] bool written = write_signed_out_at(signin.dir, stamp);
    return found;
}

} // namespace tavik::signin
