#include "src/commands/signin.h"

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/url/url.h"
#include "shared-signin/dir_lock.h"
#include "shared-signin/log.h"
#include "shared-signin/record.h"
#include "shared-signin/service_client.h"
#include "shared-signin/text.h"
#include "shared-signin/vault.h"
#include "src/commands/own_page.h"
#include "src/signin_app.h"
#include "src/start_url.h"

namespace tavik::shell {

namespace {

using signin::SigninError;
namespace fs = std::filesystem;

webview::Answer not_own_page() { return std::unexpected(std::string("no")); }

SigninError from_net(signin::NetError error)
{
    switch (error) {
    case signin::NetError::Refused:
        return SigninError::refused();
    case signin::NetError::Offline:
        return SigninError::other("unavailable");
    case signin::NetError::BadReply:
        return SigninError::other("bad-reply");
    }
    return SigninError::other("unavailable");
}

// Mint starts from the page's access token; adopt from a ticket it already has.
enum class Start { Mint, Adopt };

// Up to the record's store, under the device lock; the guard ends with this
// function, before the caller logs.
std::expected<void, SigninError> sign_in_locked(signin::SharedSignin const& signin, Start start,
    std::string const& secret)
{
    // Blank input needs neither the lock nor the service. What is sent is
    // the text as given, untrimmed.
    if (signin::detail::trim_unicode_space(secret).empty())
        return std::unexpected(SigninError::other(start == Start::Mint ? "bad-token" : "bad-ticket"));

    auto lock = signin::acquire_device_lock(signin.dir, signin.lock_timeout);
    if (!lock)
        return std::unexpected(SigninError::busy());

    std::string minted;
    if (start == Start::Mint) {
        auto ticket = signin::mint_ticket(signin.client, secret);
        if (!ticket)
            return std::unexpected(from_net(ticket.error()));
        minted = std::move(*ticket);
    }

    auto session = signin::redeem_ticket(signin.client, start == Start::Mint ? minted : secret);
    if (!session)
        return std::unexpected(from_net(session.error()));

    // The session's access token is not kept.
    auto record = signin::shared_record_new(session->user_id, session->refresh_token);
    if (!record)
        return std::unexpected(SigninError::no_vault());
    if (!signin::vault_store(*signin.backend, signin.vault, signin::shared_record_to_json(*record)))
        return std::unexpected(SigninError::no_vault());
    return {};
}

detail::JobResult sign_in_blocking(fs::path const& dir, Start start, std::string const& secret)
{
    std::expected<void, SigninError> result;
    {
        auto signin = signin_handle(dir);
        result = sign_in_locked(signin, start, secret);
    }
    std::string_view who = start == Start::Mint ? "mint: " : "adopt: ";
    if (!result) {
        signin::log_line(std::string(who) + result.error().code());
        return std::unexpected(result.error());
    }
    signin::log_line(std::string(who) + "shared record written");
    return true;
}

detail::JobResult forget_blocking(fs::path const& dir)
{
    auto result = signin::sign_out_everywhere(signin_handle(dir));
    if (!result) {
        signin::log_line("forget: " + result.error().code());
        return std::unexpected(result.error());
    }
    signin::log_line(*result ? "forget: record removed" : "forget: no record");
    return *result;
}

detail::Post blocking_pool(webview::App& app)
{
    return [&app](std::function<void()> job) { app.blocking().post(std::move(job)); };
}

webview::Answer to_answer(detail::JobResult const& result)
{
    if (!result)
        return std::unexpected(result.error().code());
    return *result;
}

void sign_in(webview::App& app, webview::Window& window, webview::PageContext const& page, Start start,
    std::string secret, webview::Resolver resolver)
{
    if (!is_own_page(window, page))
        return resolver.answer(not_own_page());
    if (!shared_signin_enabled())
        return resolver.resolve(false);
    auto dir = signin::signin_dir();
    detail::start_job(blocking_pool(app), std::move(resolver),
        [dir = std::move(dir), start, secret = std::move(secret)] { return sign_in_blocking(dir, start, secret); });
}

// Both forget commands: the found-record flag, or a code; `then` as for start_job.
void run_signin_worker(webview::App& app, webview::Resolver resolver, detail::Then then)
{
    if (!shared_signin_enabled()) {
        resolver.answer(then(false));
        return;
    }
    auto dir = signin::signin_dir();
    detail::start_job(blocking_pool(app), std::move(resolver), [dir = std::move(dir)] { return forget_blocking(dir); },
        std::move(then));
}

// forget_here's reset of its own window after the sign-out.
webview::Answer reset_here(webview::Window& window, detail::JobResult const& found)
{
    if (!found)
        return to_answer(found);
    // This app's own sign-out is taken as seen first, so the watcher does
    // not react to it as to one from elsewhere.
    LAST_SIGNED_OUT_AT.exchange(signin::read_signed_out_at(signin::signin_dir()));
    signin::log_line("forget: this app clears its cookies now");
    [[maybe_unused]] auto cleared = window.clear_browsing_data();
    if (auto panel = url::parse(panel_url())) {
        [[maybe_unused]] auto navigated = window.navigate(panel->href());
    }
    return *found;
}

} // namespace

void detail::start_job(Post const& post, webview::Resolver resolver, std::function<JobResult()> job, Then then)
{
    // Whatever becomes of the job, the page gets one answer: "worker" once the
    // last holder of this lets go unanswered (a job dropped unrun, or one
    // that threw).
    struct Pending {
        webview::Resolver resolver;
        ~Pending() { resolver.reject("worker"); }
    };
    auto pending = std::make_shared<Pending>(std::move(resolver));
    try {
        post([pending, job = std::move(job), then = std::move(then)] {
            try {
                auto result = job();
                pending->resolver.answer(then ? then(std::move(result)) : to_answer(result));
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

webview::Answer signin_state(webview::Window& window, webview::PageContext const& page)
{
    if (!is_own_page(window, page))
        return not_own_page();
    bool signed_in = false;
    if (shared_signin_enabled()) {
        // A store failure reads as signed out.
        auto backend = signin_backend();
        auto record = signin::load_record(*backend, signin::vault_id());
        signed_in = record && record->has_value();
    }
    return nlohmann::json { { "signed_in", signed_in } };
}

void signin_share(webview::App& app, webview::Window& window, webview::PageContext const& page, std::string ticket,
    webview::Resolver resolver)
{
    sign_in(app, window, page, Start::Adopt, std::move(ticket), std::move(resolver));
}

void signin_mint(webview::App& app, webview::Window& window, webview::PageContext const& page, std::string access,
    webview::Resolver resolver)
{
    sign_in(app, window, page, Start::Mint, std::move(access), std::move(resolver));
}

void signin_forget(webview::App& app, webview::Resolver resolver)
{
    run_signin_worker(app, std::move(resolver), [](detail::JobResult found) { return to_answer(found); });
}

void signin_forget_here(webview::App& app, std::shared_ptr<webview::Window> window, webview::PageContext const& page,
    webview::Resolver resolver)
{
    if (!is_own_page(*window, page))
        return resolver.answer(not_own_page());
    // The reset runs where the job ended; the window's operations reach the
    // main loop from any thread.
    run_signin_worker(app, std::move(resolver),
        [window = std::move(window)](detail::JobResult found) { return reset_here(*window, found); });
}

} // namespace tavik::shell
