#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::test {

// Makes `dir` read-only for this process only: a private mount namespace (with a user namespace
// that maps this user to root when not already root) and a read-only bind mount of `dir` on
// itself. For a forked child before it does anything else; false when the system refuses.
[[nodiscard]] bool enter_read_only_mount(std::filesystem::path const& dir);

// `argv` run with `dir` read-only the same way, through unshare(1) and mount(8).
[[nodiscard]] std::vector<std::string> with_read_only_mount(std::filesystem::path const& dir,
                                                            std::vector<std::string> argv);

} // namespace tavik::test
