#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::os {

// The variable's value, or nullopt when it is absent. Any thread.
[[nodiscard]] std::optional<std::string> get_env(std::string_view name);

// Sets a variable of the process environment. The error is the system's
// message. Only while the process has a single thread.
[[nodiscard]] std::expected<void, std::string> set_env(std::string_view name, std::string_view value);

// The path of the running executable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_exe();

// The system's temporary directory: the first of TMPDIR, TMP, TEMP and
// TEMPDIR that is set and not empty, whether or not it exists; else /tmp. On Windows the
// system's answer (TMP, TEMP, USERPROFILE, then the Windows folder).
[[nodiscard]] std::filesystem::path temp_dir();

// Fills `out` from the system's random source. False when that fails.
[[nodiscard]] bool random_bytes(void* out, std::size_t size);

} // namespace tavik::os
