#include "src/commands/own_page.h"

#include "platform/os/env.h"
#include "platform/os/process.h"
#include "platform/url/url.h"
#include "src/start_url.h"

namespace tavik::shell {

bool is_own_page(webview::Window& window, webview::PageContext const& page)
{
    // Parsed once: the panel address never changes.
    static auto const panel = url::parse(panel_url());
    if (!panel || page.kind != webview::PageContext::Kind::Remote || !page.address)
        return false;
    auto const& address = *page.address;
    return address.scheme() == "https" && address.host_value() == panel->host_value() && window.label() == "main";
}

webview::Answer gate_show(webview::Window& window, webview::PageContext const& page)
{
    if (!is_own_page(window, page))
        return std::unexpected(std::string("gate: not the application's own page"));
    if (auto shown = window.show(); !shown)
        return std::unexpected(shown.error());
    return nullptr;
}

webview::Answer app_ready(webview::Window& window, webview::PageContext const& page)
{
    if (!is_own_page(window, page))
        return std::unexpected(std::string("ready: not the application's own page"));
    return nullptr;
}

webview::Answer open_app_window(std::string const& address)
{
    auto panel = url::parse(panel_url());
    if (!panel)
        return std::unexpected(std::string("tavik_open_app_window: no panel address"));
    auto target = url::parse(address);
    if (!target)
        return std::unexpected(std::string("bad address"));
    if (target->scheme() != "https" || !target->has_host() || target->host_value() != panel->host_value())
        return std::unexpected(std::string("foreign host refused"));
    auto exe = os::current_exe();
    if (!exe)
        return std::unexpected(exe.error());
    // The new instance gets the parser's serialisation, so a scheme or host
    // in capitals arrives in lower case.
    auto started = os::spawn_detached({ exe->string(), target->href() });
    if (!started)
        return std::unexpected(started.error());
    return nullptr;
}

} // namespace tavik::shell
