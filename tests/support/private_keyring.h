#pragma once

#include "tests/support/temp_dir.h"

#include <map>
#include <optional>
#include <string>

namespace tavik::test {

// A private D-Bus session bus (as dbus-run-session makes one) with, unless asked otherwise, a
// gnome-keyring-daemon that serves the Secret Service with an unlocked default collection. It
// has its own HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR, and a random password. Both daemons are
// ended by their process ids.
class PrivateKeyring {
public:
    enum class Secrets { Served, Absent };
    explicit PrivateKeyring(Secrets secrets = Secrets::Served);
    ~PrivateKeyring();
    PrivateKeyring(PrivateKeyring const&) = delete;
    PrivateKeyring& operator=(PrivateKeyring const&) = delete;

    [[nodiscard]] std::string const& bus_address() const { return m_address; }
    // The variables a child needs to use this keyring (bus address, HOME, XDG dirs).
    [[nodiscard]] std::map<std::string, std::optional<std::string>> env() const;
    // Points this process's own session bus here. Call before its first use of libsecret.
    void use_in_this_process();

    // Locks the default collection. Unlocking it needs a prompt, and every prompt from here on
    // fails (the prompter gets a display that does not exist), as when the user refuses. False
    // when the daemon did not take the request.
    [[nodiscard]] bool lock_refusing_unlock();
    // How many items with these attributes the daemon holds, locked or not; -1 on failure.
    [[nodiscard]] int count_items(std::string const& service, std::string const& username) const;

private:
    void start_bus();
    void start_keyring();

    TempDir m_dir;
    std::string m_address;
    int m_bus_pid { -1 };
    int m_keyring_pid { -1 };
    bool m_used_here { false };
};

} // namespace tavik::test
