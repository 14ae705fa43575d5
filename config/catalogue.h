#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::config {

// The commands a permission allows and denies.
struct CommandLists {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// One permission of a manifest. Scopes and platform lists are absent from
// every permission of this program, so they are not represented: a permission
// applies on every platform and carries no scope.
struct Permission {
    std::optional<std::uint64_t> version;
    std::string id;
    std::optional<std::string> description;
    CommandLists commands;
};

// A named bundle of permission references. A reference is an id in the same
// manifest ("allow-version") or a manifest key, ':' and an id
// ("core:window:default").
struct PermissionSet {
    std::string id;
    std::string description;
    std::vector<std::string> permissions;
};

struct Manifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permission_sets;
};

// Manifest key to manifest, in byte order of keys.
using Catalogue = std::map<std::string, Manifest, std::less<>>;

// The key of the program's own manifest; bare references resolve in it.
inline constexpr std::string_view app_manifest_key = "__app-acl__";

// The program's own page commands, in byte order.
[[nodiscard]] std::span<std::string_view const> own_commands();

// "allow-" / "deny-" followed by the command with every '_' turned into '-'.
[[nodiscard]] std::string allow_permission_id(std::string_view command);
[[nodiscard]] std::string deny_permission_id(std::string_view command);

// The name under which a page calls `command` of the manifest `manifest_key`:
// the command itself for the program's manifest, "plugin:<area>|<command>"
// for a framework manifest "core:<area>".
[[nodiscard]] std::string command_key(std::string_view manifest_key, std::string_view command);

// Builds the whole fixed catalogue. Caller's thread; allocates only.
[[nodiscard]] Catalogue permission_catalogue();

// A permission found by resolving a reference, with the manifest that holds it.
struct ResolvedPermission {
    std::string_view manifest_key;
    Permission const* permission;
};

struct ResolveFailure {
    std::string reference; // the reference that names nothing
};

// Expands a reference (a permission or a set, sets recursively) into
// permissions, in member order, each permission once. Bare references resolve
// in the program's manifest.
[[nodiscard]] std::expected<std::vector<ResolvedPermission>, ResolveFailure>
resolve_reference(Catalogue const& catalogue, std::string_view reference);

} // namespace tavik::config
