#include "config/app_context.h"

#include "build_settings.h"
#include "platform/os/fatal.h"

namespace tavik::config {

namespace {

constexpr std::string_view product_name = "Tavik-graph";
constexpr std::string_view version_text = "1.0.0";

} // namespace

AppContext app_context(AssetTable assets)
{
    Config config;
    config.product_name = std::string(product_name);
    config.version = std::string(version_text);
    config.identifier = std::string(settings::app_identifier);

    auto version = parse_semver(version_text);
    if (!version) {
        std::string message = "tavik-graph: built-in version \"";
        message.append(version_text);
        message.append("\" is not a semantic version: ");
        message.append(describe(version.error()));
        os::fatal_stop(message);
    }

    auto catalogue = permission_catalogue();
    auto access = build_access_table(catalogue, app_capability());
    if (!access) {
        std::string message = access.error().code == AccessBuildError::BadUrlPattern
            ? "tavik-graph: URL pattern does not compile: "
            : "tavik-graph: permission reference names nothing: ";
        message.append(access.error().detail);
        os::fatal_stop(message);
    }

    PackageInfo package {
        .name = std::string(product_name),
        .version = std::move(*version),
        .authors = "Tavik",
        .description = "Tavik desktop standalone \u2014 graph",
        .code_name = "tavik_graph",
    };

    return AppContext {
        .config = std::move(config),
        .catalogue = std::move(catalogue),
        .access = std::move(*access),
        .assets = std::move(assets),
        .package = std::move(package),
    };
}

} // namespace tavik::config
