#pragma once

// The page commands of the shared sign-in. The own-page ones answer "no"
// unless is_own_page() holds for the calling window. Errors are the sign-in
// codes: "busy", "refused", "no-vault", "unavailable", "bad-reply",
// "bad-token", "bad-ticket", "worker".

#include <expected>
#include <functional>
#include <string>

#include "platform/webview/app.h"
#include "platform/webview/channel.h"
#include "platform/webview/window.h"
#include "shared-signin/sign_out.h"

namespace tavik::shell {

// tavik_signin_state: {"signed_in": bool}; reads the store, takes no lock.
// {"signed_in":false} when shared sign-in is off or the store fails.
// Main thread.
[[nodiscard]] webview::Answer signin_state(webview::Window& window);

// tavik_signin_share: turns a sign-in ticket into the shared record. True,
// or false when shared sign-in is off. A task thread: the work runs on the
// blocking pool and this waits for it.
[[nodiscard]] webview::Answer signin_share(webview::App& app, webview::Window& window, std::string const& ticket);

// tavik_signin_mint: mints a ticket with the page's access token and turns
// it into the shared record; otherwise as signin_share. A task thread.
[[nodiscard]] webview::Answer signin_mint(webview::App& app, webview::Window& window, std::string const& access);

// tavik_signin_forget: signs out everywhere; true when a record was found.
// Any page may call it. A task thread.
[[nodiscard]] webview::Answer signin_forget(webview::App& app);

// tavik_signin_forget_here: signs out everywhere, then resets the calling
// window: takes the new stamp as seen, clears its browsing data and loads
// the panel address. A task thread.
[[nodiscard]] webview::Answer signin_forget_here(webview::App& app, webview::Window& window);

namespace detail {
using JobResult = std::expected<bool, signin::SigninError>;
using Post = std::function<void(std::function<void()>)>;

// Hands `job` to `post` and waits for it: the job's result with its code as
// the error, or "worker" when the job never ends (dropped, not startable, or
// ended by an exception).
[[nodiscard]] std::expected<bool, std::string> join_job(Post const& post, std::function<JobResult()> job);
} // namespace detail

} // namespace tavik::shell
