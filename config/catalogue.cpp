#include "config/catalogue.h"

#include <algorithm>
#include <set>

namespace tavik::config {

namespace {

constexpr std::string_view own_command_names[] = {
    "ovra_devtools",
    "ovra_private_window",
    "ovra_set_options",
    "tavik_app_ready",
    "tavik_gate_open",
    "tavik_gate_show",
    "tavik_open_app_window",
    "tavik_open_window",
    "tavik_signin_forget",
    "tavik_signin_forget_here",
    "tavik_signin_mint",
    "tavik_signin_share",
    "tavik_signin_state",
    "tavik_update_begin",
    "tavik_update_chunk",
    "tavik_update_install",
    "tavik_window_ctl",
    "tts_available",
    "tts_speak",
    "tts_stop",
};

// One framework area: the commands its default set allows (in set order) and
// the rest, which only a grant of their own permission would reach.
struct FrameworkArea {
    std::string_view name;
    std::span<std::string_view const> defaults;
    std::span<std::string_view const> others;
};

constexpr std::string_view app_defaults[] = {
    "bundle_type", "identifier", "name", "register_listener", "remove_listener",
    "supports_multiple_windows", "version", "framework_version",
};
constexpr std::string_view app_others[] = {
    "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
    "remove_data_store", "set_app_theme", "set_dock_visibility",
};

constexpr std::string_view event_defaults[] = { "emit", "emit_to", "listen", "unlisten" };

constexpr std::string_view image_defaults[] = { "from_bytes", "from_path", "new", "rgba", "size" };

constexpr std::string_view menu_defaults[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text",
};

constexpr std::string_view path_defaults[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
};

constexpr std::string_view resources_defaults[] = { "close" };

constexpr std::string_view tray_defaults[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};

constexpr std::string_view webview_defaults[] = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
};
constexpr std::string_view webview_others[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
    "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_show",
};

// The default set reads window state; everything that changes a window is outside it.
constexpr std::string_view window_defaults[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
};
constexpr std::string_view window_others[] = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize",
    "request_user_attention", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
    "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
    "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize",
};

constexpr FrameworkArea framework_areas[] = {
    { "app", app_defaults, app_others },
    { "event", event_defaults, {} },
    { "image", image_defaults, {} },
    { "menu", menu_defaults, {} },
    { "path", path_defaults, {} },
    { "resources", resources_defaults, {} },
    { "tray", tray_defaults, {} },
    { "webview", webview_defaults, webview_others },
    { "window", window_defaults, window_others },
};

// The order in which the core manifest's default set bundles the areas.
constexpr std::string_view core_default_order[] = {
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray",
};

constexpr std::string_view framework_prefix = "core:";
constexpr std::string_view default_set_id = "default";

std::string hyphenated(std::string_view command)
{
    std::string out(command);
    std::ranges::replace(out, '_', '-');
    return out;
}

void add_command_permissions(Manifest& manifest, std::string_view command)
{
    Permission allow { .version = {}, .id = allow_permission_id(command), .description = {}, .commands = {} };
    allow.commands.allow.emplace_back(command);
    Permission deny { .version = {}, .id = deny_permission_id(command), .description = {}, .commands = {} };
    deny.commands.deny.emplace_back(command);
    manifest.permissions.emplace(allow.id, std::move(allow));
    manifest.permissions.emplace(deny.id, std::move(deny));
}

Manifest framework_manifest(FrameworkArea const& area)
{
    Manifest manifest;
    PermissionSet defaults { .id = std::string(default_set_id), .description = {}, .permissions = {} };
    for (auto command : area.defaults)
        defaults.permissions.push_back(allow_permission_id(command));
    manifest.default_set = std::move(defaults);
    for (auto command : area.defaults)
        add_command_permissions(manifest, command);
    for (auto command : area.others)
        add_command_permissions(manifest, command);
    return manifest;
}

class Resolver {
public:
    explicit Resolver(Catalogue const& catalogue)
        : m_catalogue(catalogue)
    {
    }

    // Resolves `reference` as it appears inside the manifest `context`.
    bool resolve(std::string_view context, std::string_view reference)
    {
        std::string_view manifest_key = context;
        std::string_view id = reference;
        // Ids hold no ':', manifest keys may ("core:window"), so the last colon splits.
        if (auto const colon = reference.rfind(':'); colon != std::string_view::npos) {
            manifest_key = reference.substr(0, colon);
            id = reference.substr(colon + 1);
        }
        auto const manifest = m_catalogue.find(manifest_key);
        if (manifest == m_catalogue.end())
            return fail(reference);
        auto const& [key, found] = *manifest;

        if (auto const permission = found.permissions.find(id); permission != found.permissions.end()) {
            if (m_seen_permissions.insert(&permission->second).second)
                m_out.push_back({ key, &permission->second });
            return true;
        }
        PermissionSet const* set = nullptr;
        if (found.default_set && found.default_set->id == id)
            set = &*found.default_set;
        else if (auto const named = found.permission_sets.find(id); named != found.permission_sets.end())
            set = &named->second;
        if (!set)
            return fail(reference);
        // A set met again adds nothing new, and a cycle cannot recurse forever.
        if (!m_seen_sets.insert(set).second)
            return true;
        for (auto const& member : set->permissions) {
            if (!resolve(key, member))
                return false;
        }
        return true;
    }

    std::vector<ResolvedPermission>& result() { return m_out; }
    std::string& failed_reference() { return m_failed; }

private:
    bool fail(std::string_view reference)
    {
        m_failed = std::string(reference);
        return false;
    }

    Catalogue const& m_catalogue;
    std::vector<ResolvedPermission> m_out;
    std::set<Permission const*> m_seen_permissions;
    std::set<PermissionSet const*> m_seen_sets;
    std::string m_failed;
};

} // namespace

std::span<std::string_view const> own_commands() { return own_command_names; }

std::string allow_permission_id(std::string_view command) { return "allow-" + hyphenated(command); }

std::string deny_permission_id(std::string_view command) { return "deny-" + hyphenated(command); }

std::string command_key(std::string_view manifest_key, std::string_view command)
{
    if (!manifest_key.starts_with(framework_prefix))
        return std::string(command);
    std::string key = "plugin:";
    key.append(manifest_key.substr(framework_prefix.size()));
    key.push_back('|');
    key.append(command);
    return key;
}

Catalogue permission_catalogue()
{
    Catalogue catalogue;

    Manifest own;
    for (auto command : own_command_names)
        add_command_permissions(own, command);
    catalogue.emplace(app_manifest_key, std::move(own));

    Manifest core;
    PermissionSet bundle { .id = std::string(default_set_id), .description = {}, .permissions = {} };
    for (auto area : core_default_order) {
        std::string member(framework_prefix);
        member.append(area);
        member.push_back(':');
        member.append(default_set_id);
        bundle.permissions.push_back(std::move(member));
    }
    core.default_set = std::move(bundle);
    catalogue.emplace("core", std::move(core));

    for (auto const& area : framework_areas) {
        std::string key(framework_prefix);
        key.append(area.name);
        catalogue.emplace(std::move(key), framework_manifest(area));
    }
    return catalogue;
}

std::expected<std::vector<ResolvedPermission>, ResolveFailure>
resolve_reference(Catalogue const& catalogue, std::string_view reference)
{
    Resolver resolver(catalogue);
    if (!resolver.resolve(app_manifest_key, reference))
        return std::unexpected(ResolveFailure { std::move(resolver.failed_reference()) });
    return std::move(resolver.result());
}

} // namespace tavik::config
