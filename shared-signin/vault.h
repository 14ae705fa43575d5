#pragma once

#include "shared-signin/record.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tavik::signin {

// Names the credential-store entry: the service name and the user name.
struct VaultId {
    std::string service;
    std::string username;
    bool operator==(VaultId const&) const = default;
};

// The entry that all of the maker's desktop apps share: the build's reverse domain followed
// by ".desktop.signin", user "shared".
[[nodiscard]] VaultId vault_id();

// One open entry of a credential store. Error texts are the store's own messages.
class VaultEntry {
public:
    virtual ~VaultEntry() = default;
    // The secret as text; none when the entry does not exist. A secret that is not UTF-8 text
    // is an error.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read() = 0;
    // Stores `secret`, replacing an earlier one. A failure leaves the earlier entry in place.
    [[nodiscard]] virtual std::expected<void, std::string> write(std::string const& secret) = 0;
    // Deletes the entry; a missing entry counts as deleted.
    [[nodiscard]] virtual std::expected<void, std::string> remove() = 0;
};

// A credential store: the Secret Service on Linux, the Credential Manager on Windows, memory in
// logic tests. Calls block; any thread.
class VaultBackend {
public:
    virtual ~VaultBackend() = default;
    [[nodiscard]] virtual std::expected<std::unique_ptr<VaultEntry>, std::string>
    open(VaultId const& id) = 0;
};

// The platform's credential store.
[[nodiscard]] std::shared_ptr<VaultBackend> system_vault();

// Opens the entry afresh; nothing is cached between the calls below.
[[nodiscard]] std::expected<std::unique_ptr<VaultEntry>, std::string>
vault_entry(VaultBackend& backend, VaultId const& id);

// The stored record; none when there is no entry or its text is unreadable or breaks a rule
// (the entry is then left as it is); an error text when the store fails.
[[nodiscard]] std::expected<std::optional<SharedRecord>, std::string>
load_record(VaultBackend& backend, VaultId const& id);

// Stores `text` (the text form of a record) as the entry's secret.
[[nodiscard]] std::expected<void, std::string>
vault_store(VaultBackend& backend, VaultId const& id, std::string const& text);

// Deletes the entry; a missing entry is success.
[[nodiscard]] std::expected<void, std::string> vault_delete(VaultBackend& backend, VaultId const& id);

} // namespace tavik::signin
