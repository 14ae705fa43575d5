#include "config/access.h"

#include <algorithm>
#include <set>

#include "build_settings.h"

namespace tavik::config {

namespace {

bool any_matches(std::vector<url::LabelPattern> const& patterns, std::string_view label)
{
    return std::ranges::any_of(patterns, [label](auto const& pattern) { return pattern.matches(label); });
}

bool context_matches(AccessContext const& context, PageContext const& page)
{
    if (std::holds_alternative<LocalPages>(context))
        return page.is_local();
    auto const* address = page.address();
    return address && std::get<RemotePages>(context).pattern->matches(*address);
}

bool entry_matches(AccessEntry const& entry, std::string_view window_label, std::string_view webview_label,
    PageContext const& page)
{
    // Labels first: they are cheaper to test than a URL pattern.
    if (!any_matches(entry.webview_patterns, webview_label) && !any_matches(entry.window_patterns, window_label))
        return false;
    return context_matches(entry.context, page);
}

std::vector<url::LabelPattern> compile_labels(std::vector<std::string> const& sources)
{
    std::vector<url::LabelPattern> patterns;
    patterns.reserve(sources.size());
    for (auto const& source : sources)
        patterns.push_back(url::LabelPattern::compile(source));
    return patterns;
}

} // namespace

Capability app_capability()
{
    Capability capability;
    capability.windows = { "main", "tavik-battle-*", "private-*" };
    capability.local_pages = true;
    capability.remote_urls = {
        "https://" + std::string(settings::service_host),
        "https://" + std::string(settings::sibling_host),
        "https://*." + std::string(settings::maker_domain),
    };
    for (auto command : own_commands())
        capability.permissions.push_back(allow_permission_id(command));
    capability.permissions.emplace_back("core:default");
    return capability;
}

std::expected<AccessTable, AccessBuildFailure>
build_access_table(Catalogue const& catalogue, Capability const& capability)
{
    // Every pattern is compiled here, once; calls only match.
    std::vector<AccessEntry> entries;
    auto const windows = compile_labels(capability.windows);
    auto const webviews = compile_labels(capability.webviews);
    if (capability.local_pages)
        entries.push_back({ .scope = {}, .window_patterns = windows, .webview_patterns = webviews, .context = LocalPages {} });
    for (auto const& source : capability.remote_urls) {
        auto compiled = url::UrlPattern::compile(source);
        if (!compiled)
            return std::unexpected(AccessBuildFailure { AccessBuildError::BadUrlPattern, source });
        auto shared = std::make_shared<url::UrlPattern const>(std::move(*compiled));
        entries.push_back({ .scope = {}, .window_patterns = windows, .webview_patterns = webviews,
            .context = RemotePages { std::move(shared), source } });
    }

    // The commands that the granted permissions allow and deny; the sets
    // keep them in byte order and each once.
    std::set<std::string, std::less<>> allowed;
    std::set<std::string, std::less<>> denied;
    for (auto const& reference : capability.permissions) {
        auto resolved = resolve_reference(catalogue, reference);
        if (!resolved)
            return std::unexpected(AccessBuildFailure { AccessBuildError::UnknownPermission, resolved.error().reference });
        for (auto const& [manifest_key, permission] : *resolved) {
            for (auto const& command : permission->commands.allow)
                allowed.insert(command_key(manifest_key, command));
            for (auto const& command : permission->commands.deny)
                denied.insert(command_key(manifest_key, command));
        }
    }

    AccessTable table;
    for (auto const& name : allowed)
        table.allowed.emplace_hint(table.allowed.end(), name, entries);
    for (auto const& name : denied)
        table.denied.emplace_hint(table.denied.end(), name, entries);
    return table;
}

std::expected<std::vector<AccessEntry const*>, AccessRefusal> check_command_access(AccessTable const& table,
    std::string_view name, std::string_view window_label, std::string_view webview_label, PageContext const& page)
{
    if (table.denied.contains(name))
        return std::unexpected(AccessRefusal::Denied);
    auto const found = table.allowed.find(name);
    if (found == table.allowed.end())
        return std::unexpected(AccessRefusal::NotGranted);

    std::vector<AccessEntry const*> kept;
    for (auto const& entry : found->second) {
        if (entry_matches(entry, window_label, webview_label, page))
            kept.push_back(&entry);
    }
    if (kept.empty())
        return std::unexpected(AccessRefusal::NoMatchingEntry);
    return kept;
}

} // namespace tavik::config
