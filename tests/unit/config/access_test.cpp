// Tests of the access table built from the program's capability and of the
// access check against it.
#include "config/access.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "build_settings.h"
#include "framework_commands.h"

namespace tavik::config {
namespace {

using testing_data::granted_framework_commands;
using testing_data::own_command_names;

AccessTable const& app_table()
{
    static AccessTable const table = [] {
        auto built = build_access_table(permission_catalogue(), app_capability());
        if (!built)
            ADD_FAILURE() << "access table did not build: " << built.error().detail;
        return built ? std::move(*built) : AccessTable {};
    }();
    return table;
}

std::string https(std::string_view host, std::string_view rest = "/")
{
    return "https://" + std::string(host) + std::string(rest);
}

PageContext page_at(std::string const& address)
{
    auto parsed = url::parse(address);
    EXPECT_TRUE(parsed.has_value()) << address;
    return PageContext::remote(parsed ? std::move(*parsed) : url::Url {});
}

std::string remote_source(AccessEntry const& entry)
{
    auto const* remote = std::get_if<RemotePages>(&entry.context);
    return remote ? remote->source : std::string("local");
}

TEST(AccessTableTest, HasTheOwnAndTheGrantedFrameworkCommands)
{
    auto const& table = app_table();
    std::set<std::string> expected(std::begin(own_command_names), std::end(own_command_names));
    expected.insert(std::begin(granted_framework_commands), std::end(granted_framework_commands));
    ASSERT_EQ(expected.size(), 112u);

    std::set<std::string> keys;
    for (auto const& [name, entries] : table.allowed)
        keys.insert(name);
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_TRUE(table.global_scopes.empty());
}

TEST(AccessTableTest, EveryCommandHasTheSameFourEntries)
{
    auto const& table = app_table();
    std::vector<std::string> const sources { "local", https(settings::service_host, ""),
        https(settings::sibling_host, ""), "https://*." + std::string(settings::maker_domain) };
    std::vector<std::string> const windows { "main", "tavik-battle-*", "private-*" };

    url::UrlPattern const* shared[4] {};
    for (auto const& [name, entries] : table.allowed) {
        SCOPED_TRACE(name);
        ASSERT_EQ(entries.size(), 4u);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto const& entry = entries[i];
            EXPECT_FALSE(entry.scope.has_value());
            EXPECT_TRUE(entry.webview_patterns.empty());
            std::vector<std::string> labels;
            for (auto const& pattern : entry.window_patterns)
                labels.push_back(pattern.source());
            EXPECT_EQ(labels, windows);
            EXPECT_EQ(remote_source(entry), sources[i]);
            // One compiled pattern per source, shared by every command.
            if (auto const* remote = std::get_if<RemotePages>(&entry.context)) {
                EXPECT_EQ(remote->pattern->source(), remote->source);
                if (!shared[i])
                    shared[i] = remote->pattern.get();
                EXPECT_EQ(remote->pattern.get(), shared[i]);
            }
        }
    }
}

// One call, the outcome, and the sources of the kept entries.
struct AccessCase {
    std::string name;
    std::string command;
    std::string window;
    std::string address; // empty: one of the application's own pages
    std::expected<std::vector<std::string>, AccessRefusal> expected;
};
void PrintTo(AccessCase const& c, std::ostream* out) { *out << c.name; }

class CheckCommandAccessTest : public testing::TestWithParam<AccessCase> { };

TEST_P(CheckCommandAccessTest, MatchesTable)
{
    auto const& c = GetParam();
    auto const page = c.address.empty() ? PageContext::local() : page_at(c.address);
    auto const result = check_command_access(app_table(), c.command, c.window, "", page);
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (!result) {
        EXPECT_EQ(result.error(), c.expected.error());
        return;
    }
    std::vector<std::string> kept;
    for (auto const* entry : *result)
        kept.push_back(remote_source(*entry));
    EXPECT_EQ(kept, *c.expected);
}

std::vector<AccessCase> access_cases()
{
    using settings::maker_domain;
    using settings::service_host;
    using settings::sibling_host;
    auto const panel = https(service_host, "/panel/?lang=fa#top");
    auto const service = https(service_host, "");
    auto const sibling = https(sibling_host, "");
    auto const wildcard = "https://*." + std::string(maker_domain);
    using Kept = std::vector<std::string>;
    auto const refused = [](AccessRefusal r) { return std::unexpected(r); };
    auto const no_match = refused(AccessRefusal::NoMatchingEntry);
    auto const not_granted = refused(AccessRefusal::NotGranted);

    return {
        { "main_on_panel_two_entries_in_order", "tavik_window_ctl", "main", panel, Kept { service, wildcard } },
        { "framework_command_on_panel", "plugin:window|title", "main", panel, Kept { service, wildcard } },
        { "unserved_own_command_passes", "ovra_set_options", "main", panel, Kept { service, wildcard } },
        { "local_page", "tts_speak", "main", "", Kept { "local" } },
        { "local_framework_command", "plugin:app|version", "main", "", Kept { "local" } },
        { "sibling_host", "tts_stop", "main", https(sibling_host), Kept { sibling, wildcard } },
        { "deeper_subdomain", "tts_stop", "main", https("a.b." + std::string(maker_domain)), Kept { wildcard } },
        // Only the scheme's default port matches a pattern that names none.
        { "port_on_service_host", "tts_stop", "main", https(std::string(service_host) + ":8443"), no_match },
        { "default_port_written_out", "tts_stop", "main", https(std::string(service_host) + ":443"), Kept { service, wildcard } },
        { "service_host_over_http", "tts_stop", "main", "http://" + std::string(service_host) + "/", no_match },
        { "maker_domain_itself", "tts_stop", "main", https(maker_domain), no_match },
        { "lookalike_domain", "tts_stop", "main", https("evil" + std::string(maker_domain)), no_match },
        { "maker_domain_as_prefix", "tts_stop", "main", https(std::string(maker_domain) + ".evil.test"), no_match },
        { "foreign_host", "tts_stop", "main", https("other.test"), no_match },

        { "battle_label_bare", "tts_stop", "tavik-battle-", panel, Kept { service, wildcard } },
        { "battle_label_suffix", "tavik_gate_open", "tavik-battle-x", panel, Kept { service, wildcard } },
        { "private_label_bare", "tts_stop", "private-", "", Kept { "local" } },
        { "private_label_suffix", "tavik_gate_open", "private-1a2b", panel, Kept { service, wildcard } },
        { "main_in_capitals", "tts_stop", "MAIN", panel, no_match },
        { "main_with_suffix", "tts_stop", "main2", panel, no_match },
        { "private_without_hyphen", "tts_stop", "private", panel, no_match },
        { "default_game_label_own", "tts_stop", "tavik-game", panel, no_match },
        { "default_game_label_framework", "plugin:event|listen", "tavik-game", "", no_match },
        { "empty_label", "tts_stop", "", panel, no_match },

        { "window_close_refused", "plugin:window|close", "main", panel, not_granted },
        { "window_set_title_refused", "plugin:window|set_title", "main", panel, not_granted },
        { "webview_create_refused", "plugin:webview|create_webview_window", "main", "", not_granted },
        { "unknown_name", "no_such_command", "main", panel, not_granted },
        { "case_counts_in_names", "TTS_STOP", "main", panel, not_granted },
        { "hyphenated_name", "tts-stop", "main", panel, not_granted },
        { "bare_framework_name", "title", "main", panel, not_granted },
        { "empty_name", "", "main", panel, not_granted },
    };
}

INSTANTIATE_TEST_SUITE_P(Access, CheckCommandAccessTest, testing::ValuesIn(access_cases()),
    [](auto const& test) { return test.param.name; });

TEST(CheckCommandAccessTest, WebviewLabelAloneCanAdmit)
{
    auto catalogue = permission_catalogue();
    Capability capability;
    capability.webviews = { "panel-*" };
    capability.local_pages = true;
    capability.permissions = { "allow-tts-stop" };
    auto table = build_access_table(catalogue, capability);
    ASSERT_TRUE(table.has_value());
    auto const local = PageContext::local();
    EXPECT_TRUE(check_command_access(*table, "tts_stop", "anything", "panel-1", local).has_value());
    EXPECT_FALSE(check_command_access(*table, "tts_stop", "panel-1", "other", local).has_value());
    EXPECT_FALSE(check_command_access(*table, "tts_speak", "anything", "panel-1", local).has_value());
}

TEST(CheckCommandAccessTest, DenyPermissionRefusesBeforeAllow)
{
    auto catalogue = permission_catalogue();
    Capability capability;
    capability.windows = { "main" };
    capability.local_pages = true;
    capability.permissions = { "allow-tts-stop", "deny-tts-stop" };
    auto table = build_access_table(catalogue, capability);
    ASSERT_TRUE(table.has_value());
    auto const result = check_command_access(*table, "tts_stop", "main", "", PageContext::local());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AccessRefusal::Denied);
}

TEST(BuildAccessTableTest, ReportsWhatDoesNotBuild)
{
    auto catalogue = permission_catalogue();
    Capability unknown;
    unknown.permissions = { "allow-tts-stop", "core:window:allow-fly" };
    auto table = build_access_table(catalogue, unknown);
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error().code, AccessBuildError::UnknownPermission);
    EXPECT_EQ(table.error().detail, "core:window:allow-fly");

    Capability bad_url;
    bad_url.remote_urls = { "https://[" };
    table = build_access_table(catalogue, bad_url);
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error().code, AccessBuildError::BadUrlPattern);
    EXPECT_EQ(table.error().detail, "https://[");
}

} // namespace
} // namespace tavik::config
