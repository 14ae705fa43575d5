#include "src/signin_app.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os/env.h"
#include "platform/url/url.h"
#include "shared-signin/dir_lock.h"
#include "shared-signin/log.h"
#include "shared-signin/record.h"
#include "shared-signin/service_client.h"
#include "shared-signin/text.h"
#include "shared-signin/vault.h"

namespace tavik::shell {

std::atomic<std::int64_t> LAST_SIGNED_OUT_AT { 0 };

namespace {

std::mutex target_mutex;
std::optional<SigninTarget> test_target;

SigninTarget current_target()
{
    {
        std::lock_guard lock(target_mutex);
        if (test_target)
            return *test_target;
    }
    return SigninTarget { signin::product_endpoint(), signin::system_vault() };
}

} // namespace

bool shared_signin_enabled()
{
    auto value = os::get_env("TAVIK_SHARED_SIGNIN");
    if (!value || !signin::detail::is_valid_utf8(*value))
        return true;
    return signin::detail::trim_unicode_space(*value) != "0";
}

signin::SharedSignin signin_handle(std::filesystem::path dir)
{
    auto target = current_target();
    return signin::SharedSignin {
        .vault = signin::vault_id(),
        .dir = std::move(dir),
        .lock_timeout = std::chrono::seconds(3),
        .client = signin::http_client(target.endpoint),
        .backend = std::move(target.backend),
    };
}

std::shared_ptr<signin::VaultBackend> signin_backend() { return current_target().backend; }

void detail::set_signin_target_for_tests(std::optional<SigninTarget> target)
{
    std::lock_guard lock(target_mutex);
    test_target = std::move(target);
}

std::string_view to_string(SigninOutcome outcome)
{
    switch (outcome) {
    case SigninOutcome::NoRecord:
        return "no-record";
    case SigninOutcome::Refused:
        return "refused";
    case SigninOutcome::Offline:
        return "offline";
    case SigninOutcome::Busy:
        return "busy";
    case SigninOutcome::NoVault:
        return "no-vault";
    }
    return "offline";
}

namespace {

// The hand-off once the stamp is taken. The lock guard ends with this
// function, so the caller logs after the lock is gone.
std::expected<std::string, SigninOutcome> hand_off_locked(signin::SharedSignin const& signin,
    std::string const& start_url)
{
    auto lock = signin::acquire_device_lock(signin.dir, signin.lock_timeout);
    if (!lock)
        return std::unexpected(SigninOutcome::Busy);

    auto stored = signin::load_record(*signin.backend, signin.vault);
    if (!stored)
        return std::unexpected(SigninOutcome::NoVault);
    if (!*stored)
        return std::unexpected(SigninOutcome::NoRecord);
    signin::SharedRecord const& record = **stored;

    // A refusal means the sign-in is gone for every app: the record goes too.
    // An outage leaves it for a later start.
    auto renewed = signin::refresh_session(signin.client, record.refresh_token);
    if (!renewed) {
        if (renewed.error() == signin::NetError::Refused) {
            [[maybe_unused]] auto deleted = signin::vault_delete(*signin.backend, signin.vault);
            return std::unexpected(SigninOutcome::Refused);
        }
        return std::unexpected(SigninOutcome::Offline);
    }

    // The user does not change with a renewal.
    auto next_record = signin::shared_record_new(record.user_id, renewed->refresh_token);
    if (!next_record)
        return std::unexpected(SigninOutcome::NoVault);
    if (!signin::vault_store(*signin.backend, signin.vault, signin::shared_record_to_json(*next_record)))
        return std::unexpected(SigninOutcome::NoVault);

    // The renewed record stays stored when only the ticket fails to come.
    auto ticket = signin::mint_ticket(signin.client, renewed->token);
    if (!ticket) {
        if (ticket.error() == signin::NetError::Refused) {
            [[maybe_unused]] auto deleted = signin::vault_delete(*signin.backend, signin.vault);
            return std::unexpected(SigninOutcome::Refused);
        }
        return std::unexpected(SigninOutcome::Offline);
    }

    return signin::session_url(signin.client.origin(), *ticket, signin::same_origin_path(start_url));
}

} // namespace

void take_signed_out_stamp()
{
    // Taken before the lock and whatever follows, so that a sign-out older
    // than this start is never mistaken for a new one.
    LAST_SIGNED_OUT_AT.exchange(signin::read_signed_out_at(signin::signin_dir()));
}

std::shared_ptr<PendingHandoff> PendingHandoff::start(std::string start_url)
{
    auto pending = std::make_shared<PendingHandoff>();
    pending->m_signed_out_at = signin::read_signed_out_at(signin::signin_dir());
    // The client is built here, before the window half is loaded: building
    // it loads the HTTP library, which on the thread would wait for that
    // load and then hold up the window's start in turn.
    try {
        std::thread([pending, signin = signin_handle(signin::signin_dir()), start = std::move(start_url)] {
            pending->finish(hand_off(signin, start));
        }).detach();
    } catch (std::system_error const&) {
        return nullptr;
    }
    return pending;
}

std::optional<PendingHandoff::Result> PendingHandoff::take_if_done()
{
    std::lock_guard lock(m_mutex);
    if (!m_result)
        return std::nullopt;
    auto result = std::move(m_result);
    m_result.reset();
    return result;
}

void PendingHandoff::when_done(Done done)
{
    std::unique_lock lock(m_mutex);
    if (!m_result) {
        m_done = std::move(done);
        return;
    }
    auto result = std::move(*m_result);
    lock.unlock();
    done(result);
}

void PendingHandoff::finish(Result result)
{
    std::unique_lock lock(m_mutex);
    if (!m_done) {
        m_result = std::move(result);
        return;
    }
    auto done = std::move(m_done);
    lock.unlock();
    done(result);
}

std::expected<std::string, SigninOutcome> hand_off(std::string const& start_url)
{
    return hand_off(signin_handle(signin::signin_dir()), start_url);
}

std::expected<std::string, SigninOutcome> hand_off(signin::SharedSignin const& signin, std::string const& start_url)
{
    auto result = hand_off_locked(signin, start_url);
    if (result)
        signin::log_line("start: shared session \u2192 ticket hand-off");
    else
        signin::log_line("start: own sign-in (" + std::string(to_string(result.error())) + ")");
    return result;
}

std::expected<std::string, SigninOutcome> start_handoff(std::string const& start_url)
{
    take_signed_out_stamp();
    return hand_off(start_url);
}

bool watch_tick(webview::Window& window, std::string const& start_url)
{
    std::int64_t stamp = signin::read_signed_out_at(signin::signin_dir());
    if (stamp > LAST_SIGNED_OUT_AT.load()) {
        LAST_SIGNED_OUT_AT.exchange(stamp);
        signin::log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        [[maybe_unused]] auto cleared = window.clear_browsing_data();
        if (auto address = url::parse(start_url))
            return window.navigate(address->href()).has_value();
    }
    // Asking for the address tells whether the web view is still there.
    return window.current_url().has_value();
}

void signin_watch_thread(std::shared_ptr<webview::Window> window, std::string start_url)
{
    using namespace std::chrono_literals;
    for (;;) {
        std::this_thread::sleep_for(1500ms);
        if (!watch_tick(*window, start_url))
            return;
    }
}

void on_window_event(webview::Window& window, std::string const& start_url, webview::WindowEvent event)
{
    if (event.kind == webview::WindowEvent::Kind::FocusGained) {
        [[maybe_unused]] bool answered = watch_tick(window, start_url);
    }
}

} // namespace tavik::shell
