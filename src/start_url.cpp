#include "src/start_url.h"

#include "build_settings.h"
#include "platform/url/url.h"
#include "platform/os/unicode_text.h"

namespace tavik::shell {

std::string const& panel_url()
{
    static std::string const url
        = "https://" + std::string(settings::service_host) + "/app/graph?standalone=1&sv=1.0.0.13";
    return url;
}

bool is_panel_host_https(std::string_view address)
{
    auto panel = url::parse(panel_url());
    auto candidate = url::parse(address);
    if (!panel || !candidate)
        return false;
    // Both hosts are in the parser's normal form, so letter case plays no part.
    return candidate->scheme() == "https" && candidate->has_host()
        && candidate->host_value() == panel->host_value();
}

std::string choose_start_url(std::span<std::string const> args)
{
    if (args.size() < 2)
        return panel_url();
    std::string const& candidate = args[1];
    // Bytes that are not UTF-8 are no address, though the parser would
    // accept them as U+FFFD.
    if (!os::is_valid_utf8(candidate))
        return panel_url();
    return is_panel_host_https(candidate) ? candidate : panel_url();
}

} // namespace tavik::shell
