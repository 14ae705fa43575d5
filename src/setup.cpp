#include "platform/os/fatal.h"
#include "src/setup.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "src/boot_lang.h"
#include "src/download_slot.h"
#include "src/offline_page.h"
#include "src/title.h"
#include "src/signin_app.h"
#include "shared-signin/log.h"
#include "platform/url/url.h"
#include "web/init_script.h"

namespace tavik::shell {

namespace {

// main and the hand-off only ever supply "http…" addresses that parse; the
// window loads the parsed form, the page globals keep the text. Nullopt for
// an address that is not "http…".
std::optional<std::string> external_address(std::string const& address)
{
    if (address.size() < 4 || !address.starts_with("http"))
        return std::nullopt;
    auto parsed = url::parse(address);
    if (!parsed)
        os::fatal_stop("invalid start address");
    return parsed->href();
}

} // namespace

webview::Result setup_app(webview::App& app, SetupConfig const& config, std::string const& title,
    std::string const& start_url, std::shared_ptr<PendingHandoff> const& handoff)
{
    // 1. The updater's state, registered once.
    app.state().manage(std::make_shared<DownloadSlot>());

    // 2. Start-up sign-in: the session address of a hand-off, else the
    // start address. When main has begun the hand-off, the window is built
    // and its web engine started meanwhile, but it loads nothing until the
    // answer is there: its first load is still the session address when the
    // hand-off succeeds, and the main thread never waits for it.
    bool const signin_on = shared_signin_enabled();
    auto const external_start = external_address(start_url);
    bool overlap = signin_on && handoff && external_start;
    std::string first_address = start_url;
    if (overlap) {
        LAST_SIGNED_OUT_AT.exchange(handoff->signed_out_at());
        // Already answered: the window loads the answer straight away.
        if (auto session = handoff->take_if_done()) {
            overlap = false;
            if (*session && url::parse(**session))
                first_address = std::move(**session);
        }
    } else if (signin_on) {
        if (auto session = start_handoff(start_url))
            first_address = std::move(*session);
    } else {
        signin::log_line("start: off");
    }

    // 3. An "http…" address is loaded as it is; anything else gets the
    // application's own page.
    webview::WindowOptions options;
    if (auto external = external_address(first_address)) {
        options.address = std::move(*external);
    } else {
        options.address = "index.html";
        options.local = true;
    }
    options.defer_load = overlap;

    // 4. The boot language left by the installer.
    std::string boot_lang = boot_language(config.publisher, config.identifier, config.product_name);

    // 5. The main window.
    options.label = "main";
    options.title = title;
    options.inner_size = webview::Size { 1280, 800 };
    options.min_inner_size = webview::Size { 480, 360 };
    options.maximized = true;
    options.visible = true;
    options.init_script = web::main_init_script(start_url, boot_lang);
    auto window = app.build_window(std::move(options));
    if (!window)
        return std::unexpected(window.error());

    // 6. The offline page, for external start addresses only.
    if (start_url.size() >= 4 && start_url.starts_with("http"))
        with_webview_offline(*window, app_title(), start_url);

    // 7. Sign-out watching: a focus check and a watcher thread, each with
    // its own handle of the window and its own copy of the start address.
    if (shared_signin_enabled()) {
        app.on_window_event("main", [main = *window, start = start_url](webview::WindowEvent event) {
            on_window_event(*main, start, event);
        });
        try {
            std::thread(signin_watch_thread, *window, start_url).detach();
        } catch (std::system_error const&) {
            os::fatal_stop("failed to spawn thread");
        }
    }

    // The window is wired: its first load is the hand-off's answer, now or
    // when the hand-off's thread has it.
    if (overlap) {
        handoff->when_done([main = *window, fallback = *external_start](PendingHandoff::Result const& session) {
            auto first = session ? external_address(*session) : std::nullopt;
            [[maybe_unused]] auto loaded = main->navigate(first.value_or(fallback));
        });
    }
    return {};
}

} // namespace tavik::shell
