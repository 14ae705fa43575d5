#pragma once

// The page commands of the shared sign-in. The own-page ones answer "no"
// unless is_own_page() holds for the calling window and `page`, the document
// that sent the call. Errors are the sign-in
// codes: "busy", "refused", "no-vault", "unavailable", "bad-reply",
// "bad-token", "bad-ticket", "worker".

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/webview/app.h"
#include "platform/webview/channel.h"
#include "platform/webview/window.h"
#include "shared-signin/sign_out.h"

namespace tavik::shell {

// tavik_signin_state: {"signed_in": bool}; reads the store, takes no lock.
// {"signed_in":false} when shared sign-in is off or the store fails.
// Main thread.
[[nodiscard]] webview::Answer signin_state(webview::Window& window, webview::PageContext const& page);

// The four commands below answer through `resolver`: at once for a refusal
// or a switched-off sign-in, else from the blocking pool once their job has
// ended, so the calling thread never waits for the lock, the service or the
// store. Any thread.

// tavik_signin_share: turns a sign-in ticket into the shared record. True,
// or false when shared sign-in is off.
void signin_share(webview::App& app, webview::Window& window, webview::PageContext const& page, std::string ticket,
    webview::Resolver resolver);

// tavik_signin_mint: mints a ticket with the page's access token and turns
// it into the shared record; otherwise as signin_share.
void signin_mint(webview::App& app, webview::Window& window, webview::PageContext const& page, std::string access,
    webview::Resolver resolver);

// tavik_signin_forget: signs out everywhere; true when a record was found.
// Any page may call it.
void signin_forget(webview::App& app, webview::Resolver resolver);

// tavik_signin_forget_here: signs out everywhere, then resets the calling
// window: takes the new stamp as seen, clears its browsing data and loads
// the panel address.
void signin_forget_here(webview::App& app, std::shared_ptr<webview::Window> window, webview::PageContext const& page,
    webview::Resolver resolver);

namespace detail {
using JobResult = std::expected<bool, signin::SigninError>;
using Post = std::function<void(std::function<void()>)>;
// Turns a job's result into the answer, on the job's thread.
using Then = std::function<webview::Answer(JobResult)>;

// Hands `job` to `post`; where it runs, `then` (default: the flag, or the
// code as the error) makes the answer. "worker" when the job never ends:
// not startable, dropped unrun, or ended by an exception.
void start_job(Post const& post, webview::Resolver resolver, std::function<JobResult()> job, Then then = {});
} // namespace detail

} // namespace tavik::shell
