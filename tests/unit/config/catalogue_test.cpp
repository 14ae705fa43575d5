// Tests of the permission catalogue: its shape, its ids and the expansion of
// the core default set.
#include "config/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "framework_commands.h"

namespace tavik::config {
namespace {

using testing_data::granted_framework_commands;
using testing_data::own_command_names;

class CatalogueTest : public testing::Test {
protected:
    Catalogue const catalogue = permission_catalogue();
};

TEST_F(CatalogueTest, ManifestsInByteOrderOfKeys)
{
    std::vector<std::string> keys;
    for (auto const& [key, manifest] : catalogue)
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
            "core:path", "core:resources", "core:tray", "core:webview", "core:window" }));
}

TEST_F(CatalogueTest, ManifestSizes)
{
    struct Size {
        std::string_view key;
        std::size_t permissions;
        std::size_t default_members; // 0: no default set
    };
    constexpr Size sizes[] = {
        { "__app-acl__", 40, 0 }, { "core", 0, 9 }, { "core:app", 30, 8 }, { "core:event", 8, 4 },
        { "core:image", 10, 5 }, { "core:menu", 44, 22 }, { "core:path", 16, 8 }, { "core:resources", 2, 1 },
        { "core:tray", 24, 12 }, { "core:webview", 36, 4 }, { "core:window", 156, 28 },
    };
    std::size_t total = 0;
    for (auto const& size : sizes) {
        SCOPED_TRACE(size.key);
        auto const found = catalogue.find(size.key);
        ASSERT_NE(found, catalogue.end());
        auto const& manifest = found->second;
        EXPECT_EQ(manifest.permissions.size(), size.permissions);
        EXPECT_TRUE(manifest.permission_sets.empty());
        ASSERT_EQ(manifest.default_set.has_value(), size.default_members != 0);
        if (manifest.default_set) {
            EXPECT_EQ(manifest.default_set->id, "default");
            EXPECT_EQ(manifest.default_set->description, "");
            EXPECT_EQ(manifest.default_set->permissions.size(), size.default_members);
        }
        total += manifest.permissions.size();
    }
    EXPECT_EQ(total, 366u);
}

TEST_F(CatalogueTest, OwnManifestHasAllowThenDenyInTableOrder)
{
    auto const& own = catalogue.at("__app-acl__");
    ASSERT_EQ(own.permissions.size(), 40u);
    auto it = own.permissions.begin();
    for (bool allow : { true, false }) {
        for (auto command : own_command_names) {
            SCOPED_TRACE(command);
            std::string hyphenated(command);
            std::ranges::replace(hyphenated, '_', '-');
            auto const expected_id = (allow ? "allow-" : "deny-") + hyphenated;
            auto const& [id, permission] = *it++;
            EXPECT_EQ(id, expected_id);
            EXPECT_EQ(permission.id, expected_id);
            EXPECT_FALSE(permission.version.has_value());
            EXPECT_FALSE(permission.description.has_value());
            auto const just_command = std::vector<std::string> { std::string(command) };
            EXPECT_EQ(permission.commands.allow, allow ? just_command : std::vector<std::string> {});
            EXPECT_EQ(permission.commands.deny, allow ? std::vector<std::string> {} : just_command);
        }
    }
}

TEST_F(CatalogueTest, EveryUnderscoreBecomesAHyphen)
{
    EXPECT_EQ(allow_permission_id("tavik_signin_forget_here"), "allow-tavik-signin-forget-here");
    EXPECT_EQ(deny_permission_id("tavik_signin_forget_here"), "deny-tavik-signin-forget-here");
    EXPECT_EQ(allow_permission_id("emit"), "allow-emit");
}

TEST_F(CatalogueTest, CoreDefaultBundlesTheNineSetsInOrder)
{
    auto const& core = catalogue.at("core");
    EXPECT_TRUE(core.permissions.empty());
    ASSERT_TRUE(core.default_set.has_value());
    EXPECT_EQ(core.default_set->permissions,
        (std::vector<std::string> { "core:path:default", "core:event:default", "core:window:default",
            "core:webview:default", "core:app:default", "core:image:default", "core:resources:default",
            "core:menu:default", "core:tray:default" }));
}

TEST_F(CatalogueTest, FrameworkManifestsPairAllowAndDenyPerCommand)
{
    for (auto const& [key, manifest] : catalogue) {
        if (!key.starts_with("core:"))
            continue;
        SCOPED_TRACE(key);
        for (auto const& [id, permission] : manifest.permissions) {
            EXPECT_EQ(id, permission.id);
            auto const& commands = permission.commands;
            ASSERT_EQ(commands.allow.size() + commands.deny.size(), 1u) << id;
            bool const allow = !commands.allow.empty();
            auto const& command = allow ? commands.allow.front() : commands.deny.front();
            EXPECT_EQ(id, allow ? allow_permission_id(command) : deny_permission_id(command));
            auto const twin = allow ? deny_permission_id(command) : allow_permission_id(command);
            EXPECT_TRUE(manifest.permissions.contains(twin)) << id;
        }
        // The default set holds only allow permissions of the manifest itself.
        for (auto const& member : manifest.default_set->permissions) {
            EXPECT_TRUE(member.starts_with("allow-")) << member;
            EXPECT_TRUE(manifest.permissions.contains(member)) << member;
        }
    }
}

TEST_F(CatalogueTest, CoreDefaultExpandsToExactlyTheGrantedFrameworkCommands)
{
    auto resolved = resolve_reference(catalogue, "core:default");
    ASSERT_TRUE(resolved.has_value());
    std::set<std::string> commands;
    for (auto const& [manifest_key, permission] : *resolved) {
        EXPECT_TRUE(permission->commands.deny.empty()) << permission->id;
        for (auto const& command : permission->commands.allow)
            EXPECT_TRUE(commands.insert(command_key(manifest_key, command)).second) << command;
    }
    std::set<std::string> const expected(
        std::begin(granted_framework_commands), std::end(granted_framework_commands));
    EXPECT_EQ(expected.size(), 92u);
    EXPECT_EQ(commands, expected);
}

TEST_F(CatalogueTest, ResolvesReferences)
{
    struct Case {
        std::string_view reference;
        std::vector<std::string> ids; // empty: names nothing
    };
    Case const cases[] = {
        { "allow-tts-stop", { "allow-tts-stop" } },
        { "core:window:allow-title", { "allow-title" } },
        { "core:event:default", { "allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten" } },
        { "allow-tts_stop", {} },
        { "allow-emit", {} }, // framework ids do not resolve in the program's manifest
        { "core:nothing:default", {} },
        { "__app-acl__:default", {} }, // the program's manifest has no default set
        { "", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reference);
        auto resolved = resolve_reference(catalogue, c.reference);
        ASSERT_EQ(resolved.has_value(), !c.ids.empty());
        if (!resolved) {
            EXPECT_EQ(resolved.error().reference, c.reference);
            continue;
        }
        std::vector<std::string> ids;
        for (auto const& r : *resolved)
            ids.push_back(r.permission->id);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(CommandKeyTest, FrameworkCommandsCarryTheirPlugin)
{
    EXPECT_EQ(command_key("__app-acl__", "tts_stop"), "tts_stop");
    EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
    EXPECT_EQ(command_key("core:resources", "close"), "plugin:resources|close");
}

} // namespace
} // namespace tavik::config
