#include "src/commands/window_ctl.h"

#include <algorithm>

#include "platform/url/url.h"
#include "src/start_url.h"
#include "web/init_script.h"

namespace tavik::shell {

namespace {

webview::Answer outcome(webview::Result const& result)
{
    if (!result)
        return std::unexpected(result.error());
    return nullptr;
}

} // namespace

webview::Answer window_ctl(webview::Window& window, std::string const& op, std::optional<double> width,
    std::optional<double> height)
{
    if (op == "size") {
        // The way back from a maximised or fullscreen window to a sized one.
        (void)window.set_fullscreen(false);
        (void)window.unmaximize();
        double w = std::clamp(width.value_or(1280.0), 320.0, 7680.0);
        double h = std::clamp(height.value_or(800.0), 240.0, 4320.0);
        if (auto sized = window.set_inner_size({ w, h }); !sized)
            return std::unexpected(sized.error());
        (void)window.center({ w, h });
        return nullptr;
    }
    if (op == "close")
        return outcome(window.close());
    if (op == "front") {
        (void)window.show();
        return outcome(window.focus());
    }
    if (op == "framed")
        return outcome(window.set_decorations(true));
    if (op == "frameless")
        return outcome(window.set_decorations(false));
    if (op == "maximize")
        return outcome(window.maximize());
    if (op == "fullscreen")
        return outcome(window.set_fullscreen(true));
    return std::unexpected(std::string("tavik_window_ctl: unknown op"));
}

std::string window_label(std::optional<std::string> const& label)
{
    std::string kept;
    if (label) {
        for (char c : *label) {
            if (kept.size() == 48)
                break;
            bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
                || c == '-';
            if (allowed)
                kept += c;
        }
    }
    return kept.empty() ? "tavik-game" : kept;
}

webview::Answer open_window(webview::App& app, OpenWindowArgs const& args)
{
    auto panel = url::parse(panel_url());
    if (!panel)
        return std::unexpected(std::string("tavik_open_window: no panel address"));
    auto target = url::parse(args.url);
    if (!target)
        return std::unexpected(std::string("tavik_open_window: bad address"));
    if (target->scheme() != "https" || !target->has_host() || target->host_value() != panel->host_value())
        return std::unexpected(std::string("tavik_open_window: foreign host refused"));

    std::string label = window_label(args.label);
    if (auto existing = app.find_window(label)) {
        (void)existing->show();
        (void)existing->focus();
        return nullptr;
    }

    webview::WindowOptions options;
    options.label = label;
    options.address = target->href();
    // "تاویک", the maker's name.
    options.title = args.title.value_or("\u062a\u0627\u0648\u06cc\u06a9");
    options.inner_size = webview::Size { std::clamp(args.width.value_or(1280.0), 480.0, 7680.0),
        std::clamp(args.height.value_or(800.0), 360.0, 4320.0) };
    options.focus = true;
    options.init_script = web::window_init_script(panel->href());
    auto built = app.build_window(std::move(options));
    if (!built)
        return std::unexpected(built.error());
    (void)(*built)->focus();
    return nullptr;
}

} // namespace tavik::shell
