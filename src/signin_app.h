#pragma once

// The app's side of the shared sign-in: the switch, the last sign-out stamp
// seen, the start-up hand-off and the sign-out watching.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/app.h"
#include "platform/webview/window.h"
#include "shared-signin/sign_out.h"

namespace tavik::shell {

// Whether shared sign-in is on: TAVIK_SHARED_SIGNIN is read at every call;
// off exactly when its value, trimmed of Unicode white space, is "0". An
// unset variable or a value that is not UTF-8 means on. Any thread.
[[nodiscard]] bool shared_signin_enabled();

// The newest sign-out stamp (ms since 1970) this app has seen; 0 at start.
// Written only with exchange(): by the hand-off, by forget_here and by
// watch_tick. Read only by watch_tick.
extern std::atomic<std::int64_t> LAST_SIGNED_OUT_AT;

// Where the app's shared sign-in goes: the service and the credential store.
struct SigninTarget {
    signin::ServiceEndpoint endpoint;
    std::shared_ptr<signin::VaultBackend> backend;
};

// A handle for one task: vault_id(), `dir`, 3 s of lock timeout, a new
// client and the store of the current target (the product's: the service
// host with the system trust store, and the system credential store).
// Any thread.
[[nodiscard]] signin::SharedSignin signin_handle(std::filesystem::path dir);

// The credential store of the current target. Any thread.
[[nodiscard]] std::shared_ptr<signin::VaultBackend> signin_backend();

namespace detail {
// Points every handle made afterwards at `target`; none restores the
// product's. For tests only.
void set_signin_target_for_tests(std::optional<SigninTarget> target);
} // namespace detail

// Why the start-up hand-off did not take place.
enum class SigninOutcome { NoRecord, Refused, Offline, Busy, NoVault };

// "no-record", "refused", "offline", "busy", "no-vault".
[[nodiscard]] std::string_view to_string(SigninOutcome outcome);

// Renews the shared record at the service, stores the renewed record and
// returns the service's session address with a fresh ticket and, as `next`,
// the same-origin path of `start_url`. Sets LAST_SIGNED_OUT_AT from the
// stamp first, whatever the outcome. Holds the device lock (3 s wait, else
// Busy) across the record read, both service calls, the store and any
// deletion; a refusal deletes the record, an outage leaves it. Writes one
// log line after the lock is released. Blocks.
[[nodiscard]] std::expected<std::string, SigninOutcome> start_handoff(std::string const& start_url);

// start_handoff in two steps: the stamp into LAST_SIGNED_OUT_AT, then the
// rest, which does not touch LAST_SIGNED_OUT_AT and may run on any thread.
void take_signed_out_stamp();
[[nodiscard]] std::expected<std::string, SigninOutcome> hand_off(std::string const& start_url);
// The same with a handle built beforehand.
[[nodiscard]] std::expected<std::string, SigninOutcome> hand_off(signin::SharedSignin const& signin,
    std::string const& start_url);

// The start-up hand-off begun by main before the window half is loaded, so
// that it overlaps loading the toolkit and building the window: the stamp
// is read at once, hand_off runs on a thread of its own, and its answer is
// handed over once, to whoever asks for it.
class PendingHandoff {
public:
    using Result = std::expected<std::string, SigninOutcome>;
    using Done = std::function<void(Result const&)>;

    // Null when the thread cannot be started.
    [[nodiscard]] static std::shared_ptr<PendingHandoff> start(std::string start_url);

    // The sign-out stamp read when the hand-off began.
    [[nodiscard]] std::int64_t signed_out_at() const { return m_signed_out_at; }

    // The answer if it is already there, taken: when_done must then not be
    // called. Nullopt while the hand-off runs.
    [[nodiscard]] std::optional<Result> take_if_done();

    // Runs `done` once with the answer: at once on this thread when it is
    // already there, else on the hand-off's thread when it comes. Call once.
    void when_done(Done done);

private:
    void finish(Result result);

    std::int64_t m_signed_out_at { 0 };
    std::mutex m_mutex;
    std::optional<Result> m_result;
    Done m_done;
};

// One check for a sign-out elsewhere: when the stamp has risen past
// LAST_SIGNED_OUT_AT, takes it, logs, clears the window's browsing data and
// loads `start_url` again (when it parses). False only when the window no
// longer answers. Any thread.
[[nodiscard]] bool watch_tick(webview::Window& window, std::string const& start_url);

// The watcher thread's body: every 1.5 s a watch_tick, until one says false.
void signin_watch_thread(std::shared_ptr<webview::Window> window, std::string start_url);

// The main window's event hook: a gained focus runs watch_tick.
void on_window_event(webview::Window& window, std::string const& start_url, webview::WindowEvent event);

} // namespace tavik::shell
