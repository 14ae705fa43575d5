#pragma once

#include "tests/support/private_keyring.h"
#include "tests/support/process.h"

#include <optional>
#include <string>

namespace tavik::test {

// One private keyring for this test process, started on first use and used by libsecret here.
PrivateKeyring& process_keyring();

// secret-tool against `keyring`: the entry's secret, or none when there is none.
std::optional<std::string> secret_tool_lookup(PrivateKeyring const& keyring, std::string const& service,
                                              std::string const& username);
bool secret_tool_store(PrivateKeyring const& keyring, std::string const& service, std::string const& username,
                       std::string const& secret);

} // namespace tavik::test
