#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/access.h"
#include "config/assets.h"
#include "config/catalogue.h"
#include "config/semver.h"

namespace tavik::config {

// The program's own configuration values that the running program reads.
// It declares no window (windows are created in code) and no content policy;
// the frontend folder and the bundle icons serve the build only.
struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> publisher;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string code_name;
};

// Everything the application builder receives. Read-only once built.
struct AppContext {
    Config config;
    Catalogue catalogue;
    AccessTable access;
    AssetTable assets;
    PackageInfo package;
};

// Assembles the whole context in one pass on the caller's thread (main runs
// it on a thread with an 8 MiB stack). A built-in value that does not parse
// or a pattern that does not compile is a fault of the build and ends the
// process through os::fatal_stop.
[[nodiscard]] AppContext app_context(AssetTable assets);

} // namespace tavik::config
