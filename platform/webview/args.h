#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/channel.h"

namespace tavik::webview {

// Reads a command's arguments from its JSON body by key. Each failure is the
// layer's error text, which names the command and the key.
class Args {
public:
    explicit Args(InvokeCall const& call)
        : m_cmd(call.cmd)
        , m_body(call.body)
    {
    }

    // A JSON string; required.
    [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
    // The same without a copy; valid while the call's body lives.
    [[nodiscard]] std::expected<std::string_view, std::string> text_view(std::string_view key) const;
    // A JSON string, or null/absent for "not given".
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    // Any JSON number, or null/absent.
    [[nodiscard]] std::expected<std::optional<double>, std::string> optional_number(std::string_view key) const;
    // A JSON integer of 0 or more, or null/absent; a float or a negative is refused.
    [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_count(std::string_view key) const;

private:
    // The value under `key`: nullptr when absent; an error for a bytes body.
    [[nodiscard]] std::expected<nlohmann::json const*, std::string> find(std::string_view key) const;
    [[nodiscard]] std::string wrong_type(std::string_view key, std::string_view expected,
        nlohmann::json const& found) const;

    std::string m_cmd;
    Body const& m_body;
};

// The layer's error text for a state that is not registered.
[[nodiscard]] std::string missing_state_text(std::string_view cmd, std::string_view param, std::string_view type);

} // namespace tavik::webview
