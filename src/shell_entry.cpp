#include "platform/os/fatal.h"
#include "src/shell_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>

#include "config/app_context.h"
#include "desktop-icons/icons.h"
#include "platform/webview/app.h"
#include "src/dispatcher.h"
#include "src/setup.h"

namespace {

using namespace tavik;

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
config::AppContext build_context_on_large_stack(config::AssetTable assets)
{
    struct Job {
        config::AssetTable assets;
        std::optional<config::AppContext> context;
    } job { std::move(assets), std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t { 8 } << 20);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            j->context.emplace(config::app_context(std::move(j->assets)));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        os::fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

config::PageContext to_config(webview::PageContext const& page)
{
    if (page.kind == webview::PageContext::Kind::Local)
        return config::PageContext::local();
    if (page.address)
        return config::PageContext::remote(*page.address);
    // A remote page whose address does not parse matches no pattern.
    return config::PageContext::remote(url::Url {});
}

} // namespace

extern "C" void tavik_shell_run(char const* title_text, char const* start_url_text,
    std::shared_ptr<shell::PendingHandoff> const* handoff)
{
    webview::AppSpec spec;

    // The set-up hook, with the title, the start address and the hand-off.
    static config::AppContext const* context = nullptr;
    spec.setup = [title = std::string(title_text), start_url = std::string(start_url_text),
                     pending = handoff ? *handoff : nullptr](webview::App& app) {
        shell::SetupConfig setup { context->config.publisher, context->config.identifier,
            context->config.product_name };
        return shell::setup_app(app, setup, title, start_url, pending);
    };
    spec.handler = shell::invoke_handler_shim;

    // The configuration, built on its own thread with the embedded assets. It
    // lives as long as the process: task threads may still read it at exit.
    static config::AppContext const& built = *new config::AppContext(build_context_on_large_stack(config::embedded_assets()));
    context = &built;
    spec.info = { built.config.product_name, built.config.version, built.config.identifier, {} };
    spec.assets = [](std::string_view key) { return built.assets.get(key); };
    spec.access = [](std::string_view cmd, std::string_view window, std::string_view webview,
                      webview::PageContext const& page) {
        return config::check_command_access(built.access, cmd, window, webview, to_config(page)).has_value();
    };
    auto icon = icons::window_icon_rgba();
    spec.default_icon_rgba.assign(icon.begin(), icon.end());

    auto code = webview::run(std::move(spec));
    if (!code)
        os::fatal_stop("error while running tavik desktop shell: " + code.error());
    // The loop has ended: the process ends with its code. Worker threads may
    // still be inside a task, so no static object is destroyed under them.
    std::fflush(nullptr);
    std::_Exit(*code);
}
