#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::shell {

// What one `reg query` answer says of the installer's language.
struct RegAnswer {
    bool decided { false };     // the last word was a number: the search ends
    std::string language;       // "fa", "en", "ar", or "" for any other language
};

// Reads the output of `reg query … /v "Installer Language"`.
[[nodiscard]] RegAnswer parse_reg_output(std::string_view output);

// The registry keys to ask, in order, for the given publisher, identifier
// and product name.
[[nodiscard]] std::vector<std::string> installer_language_keys(std::optional<std::string> const& publisher,
    std::string_view identifier, std::string_view product_name);

// The boot language left by the installer, or "" when none is found.
// Runs `reg` once per key and waits for it.
[[nodiscard]] std::string boot_language(std::optional<std::string> const& publisher, std::string_view identifier,
    std::string_view product_name);

} // namespace tavik::shell
