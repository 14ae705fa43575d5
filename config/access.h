#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/catalogue.h"
#include "platform/url/pattern.h"
#include "platform/url/url.h"

namespace tavik::config {

// Where a calling page comes from: one of the application's own embedded
// pages, or a remote page with its address.
class PageContext {
public:
    [[nodiscard]] static PageContext local() { return PageContext {}; }
    [[nodiscard]] static PageContext remote(url::Url address) { return PageContext { std::move(address) }; }

    [[nodiscard]] bool is_local() const { return !m_address.has_value(); }
    // The remote page's address; null for a local page.
    [[nodiscard]] url::Url const* address() const { return m_address ? &*m_address : nullptr; }

private:
    PageContext() = default;
    explicit PageContext(url::Url address)
        : m_address(std::move(address))
    {
    }

    std::optional<url::Url> m_address;
};

// The pages an access entry admits: the application's own pages ...
struct LocalPages { };

// ... or remote pages whose address one URL pattern matches. Every entry of
// one source shares the pattern compiled from it.
struct RemotePages {
    std::shared_ptr<url::UrlPattern const> pattern;
    std::string source;
};

using AccessContext = std::variant<LocalPages, RemotePages>;

// One admission rule of a command.
struct AccessEntry {
    std::optional<std::uint64_t> scope; // names an entry of the command scopes
    std::vector<url::LabelPattern> window_patterns;
    std::vector<url::LabelPattern> webview_patterns;
    AccessContext context;
};

struct ScopeData {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// The resolved command access: built once, then only read. Reading needs no
// lock.
struct AccessTable {
    std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<AccessEntry>, std::less<>> denied;
    std::map<std::uint64_t, ScopeData> command_scopes;
    std::map<std::string, ScopeData, std::less<>> global_scopes;
};

// The source form of a grant: which windows and web views (label patterns),
// which pages, and which permissions of the catalogue go together.
struct Capability {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local_pages { false };
    std::vector<std::string> remote_urls;
    std::vector<std::string> permissions; // references into the catalogue
};

// The program's one capability, with the hosts from the build settings.
[[nodiscard]] Capability app_capability();

enum class AccessBuildError {
    UnknownPermission, // a reference names nothing in the catalogue
    BadUrlPattern,     // a remote URL pattern does not compile
};

struct AccessBuildFailure {
    AccessBuildError code;
    std::string detail; // the reference or the pattern text
};

// Resolves the capability against the catalogue and compiles every pattern.
// Keys of `allowed` are the commands the granted permissions allow; each gets
// one entry for the local pages (when granted), then one per remote URL
// pattern in order. Caller's thread.
[[nodiscard]] std::expected<AccessTable, AccessBuildFailure>
build_access_table(Catalogue const& catalogue, Capability const& capability);

enum class AccessRefusal {
    Denied,          // the name is in the denied map
    NotGranted,      // the name has no key in the allowed map
    NoMatchingEntry, // no entry admits this window, web view and page
};

// The framework's check of one page call, before any handler runs. Admitted:
// the entries that matched, in table order (pointers into `table`). Any
// thread; the table is read-only.
[[nodiscard]] std::expected<std::vector<AccessEntry const*>, AccessRefusal> check_command_access(
    AccessTable const& table, std::string_view name, std::string_view window_label,
    std::string_view webview_label, PageContext const& page);

} // namespace tavik::config
