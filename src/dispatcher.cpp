#include "src/dispatcher.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include "platform/webview/args.h"
#include "src/commands/own_page.h"
#include "src/commands/signin.h"
#include "src/commands/speech.h"
#include "src/commands/updater.h"
#include "src/commands/window_ctl.h"
#include "src/download_slot.h"

namespace tavik::shell {

namespace {

using webview::Answer;
using webview::App;
using webview::Args;
using webview::InvokeCall;

enum class Run { Sync, Task };

using Body = Answer (*)(App&, InvokeCall&);
// A command that answers by itself, now or from a job it starts: it takes
// the resolver out of the call.
using Starter = void (*)(App&, InvokeCall&);

struct Command {
    std::string_view name;
    Run run;
    Body body;
    Starter start { nullptr };
};

std::expected<std::shared_ptr<DownloadSlot>, std::string> slot(App& app, InvokeCall const& call)
{
    auto registered = app.state().get<DownloadSlot>();
    if (!registered)
        return std::unexpected(webview::missing_state_text(call.cmd, "slot", "DownloadSlot"));
    return registered;
}

// Each body reads its arguments in table order; the first that fails is the answer.

Answer app_ready_cmd(App&, InvokeCall& call) { return app_ready(*call.window, call.page); }

Answer gate_cmd(App&, InvokeCall& call) { return gate_show(*call.window, call.page); }

Answer open_app_window_cmd(App&, InvokeCall& call)
{
    auto url = Args(call).text("url");
    if (!url)
        return std::unexpected(url.error());
    return open_app_window(*url);
}

Answer open_window_cmd(App& app, InvokeCall& call)
{
    Args args(call);
    auto url = args.text("url");
    if (!url)
        return std::unexpected(url.error());
    auto width = args.optional_number("width");
    if (!width)
        return std::unexpected(width.error());
    auto height = args.optional_number("height");
    if (!height)
        return std::unexpected(height.error());
    auto label = args.optional_text("label");
    if (!label)
        return std::unexpected(label.error());
    auto title = args.optional_text("title");
    if (!title)
        return std::unexpected(title.error());
    return open_window(app, { *url, *width, *height, *label, *title });
}

void signin_forget_here_cmd(App& app, InvokeCall& call)
{
    signin_forget_here(app, call.window, call.page, std::move(call.resolver));
}

void signin_mint_cmd(App& app, InvokeCall& call)
{
    auto access = Args(call).text("access");
    if (!access)
        return call.resolver.reject(std::move(access.error()));
    signin_mint(app, *call.window, call.page, std::move(*access), std::move(call.resolver));
}

void signin_share_cmd(App& app, InvokeCall& call)
{
    auto ticket = Args(call).text("ticket");
    if (!ticket)
        return call.resolver.reject(std::move(ticket.error()));
    signin_share(app, *call.window, call.page, std::move(*ticket), std::move(call.resolver));
}

Answer signin_state_cmd(App&, InvokeCall& call) { return signin_state(*call.window, call.page); }

Answer update_begin_cmd(App& app, InvokeCall& call)
{
    auto state = slot(app, call);
    if (!state)
        return std::unexpected(state.error());
    Args args(call);
    auto filename = args.text("filename");
    if (!filename)
        return std::unexpected(filename.error());
    auto total = args.optional_count("total");
    if (!total)
        return std::unexpected(total.error());
    return update_begin(**state, *filename, total->value_or(0));
}

Answer update_chunk_cmd(App& app, InvokeCall& call)
{
    auto state = slot(app, call);
    if (!state)
        return std::unexpected(state.error());
    // An installer part is megabytes of text: read in place.
    auto data = Args(call).text_view("data");
    if (!data)
        return std::unexpected(data.error());
    return update_chunk(app, **state, *data);
}

Answer update_install_cmd(App& app, InvokeCall& call)
{
    auto state = slot(app, call);
    if (!state)
        return std::unexpected(state.error());
    return update_install(app, **state);
}

Answer window_ctl_cmd(App&, InvokeCall& call)
{
    Args args(call);
    auto op = args.text("op");
    if (!op)
        return std::unexpected(op.error());
    auto width = args.optional_number("width");
    if (!width)
        return std::unexpected(width.error());
    auto height = args.optional_number("height");
    if (!height)
        return std::unexpected(height.error());
    return window_ctl(*call.window, *op, *width, *height);
}

Answer tts_available_cmd(App&, InvokeCall&) { return tts_available(); }

Answer tts_speak_cmd(App&, InvokeCall& call)
{
    Args args(call);
    auto text = args.text("text");
    if (!text)
        return std::unexpected(text.error());
    auto lang = args.optional_text("lang");
    if (!lang)
        return std::unexpected(lang.error());
    auto rate = args.optional_number("rate");
    if (!rate)
        return std::unexpected(rate.error());
    return tts_speak(*text, *lang, *rate);
}

Answer tts_stop_cmd(App&, InvokeCall&) { return tts_stop(); }

// In the order of the permission catalogue.
constexpr std::array<Command, 17> commands { {
    { "tavik_app_ready", Run::Sync, app_ready_cmd },
    { "tavik_gate_open", Run::Sync, gate_cmd },
    { "tavik_gate_show", Run::Sync, gate_cmd },
    { "tavik_open_app_window", Run::Sync, open_app_window_cmd },
    { "tavik_open_window", Run::Task, open_window_cmd },
    // Served in invoke_handler, without its call.
    { "tavik_signin_forget", Run::Task, nullptr },
    { "tavik_signin_forget_here", Run::Task, nullptr, signin_forget_here_cmd },
    { "tavik_signin_mint", Run::Task, nullptr, signin_mint_cmd },
    { "tavik_signin_share", Run::Task, nullptr, signin_share_cmd },
    { "tavik_signin_state", Run::Sync, signin_state_cmd },
    { "tavik_update_begin", Run::Sync, update_begin_cmd },
    { "tavik_update_chunk", Run::Sync, update_chunk_cmd },
    { "tavik_update_install", Run::Sync, update_install_cmd },
    { "tavik_window_ctl", Run::Task, window_ctl_cmd },
    { "tts_available", Run::Sync, tts_available_cmd },
    { "tts_speak", Run::Sync, tts_speak_cmd },
    { "tts_stop", Run::Sync, tts_stop_cmd },
} };

// string_view equality compares the lengths first, then the bytes.
Command const* find_command(std::string_view name)
{
    auto it = std::find_if(commands.begin(), commands.end(), [name](Command const& c) { return c.name == name; });
    return it == commands.end() ? nullptr : &*it;
}

// What `body` answers, or the text of what it throws: a command that throws
// is answered like one that fails.
template<typename F>
Answer guarded(F&& body)
{
    try {
        return body();
    } catch (std::exception const& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("command failed"));
    }
}

} // namespace

bool invoke_handler(App& app, InvokeCall& call)
{
    Command const* command = find_command(call.cmd);
    if (!command)
        return false;

    if (command->run == Run::Sync) {
        call.resolver.answer(guarded([&] { return command->body(app, call); }));
        return true;
    }

    // A task that cannot be started is answered with the reason.
    if (command->name == "tavik_signin_forget") {
        // Takes nothing from the call but its resolver; the rest is dropped here.
        auto resolver = std::make_shared<webview::Resolver>(std::move(call.resolver));
        auto posted = app.tasks().post([&app, resolver] {
            try {
                signin_forget(app, std::move(*resolver));
            } catch (std::exception const& e) {
                resolver->reject(e.what());
            }
        });
        if (!posted)
            resolver->reject(posted.error());
        return true;
    }

    auto moved = std::make_shared<InvokeCall>(std::move(call));
    auto posted = app.tasks().post([&app, command, moved] {
        if (!command->start) {
            moved->resolver.answer(guarded([&] { return command->body(app, *moved); }));
            return;
        }
        // A starter answers by itself; if it throws first, the call is answered here.
        try {
            command->start(app, *moved);
        } catch (std::exception const& e) {
            moved->resolver.reject(e.what());
        }
    });
    if (!posted)
        moved->resolver.reject(posted.error());
    return true;
}

bool invoke_handler_shim(App& app, InvokeCall& call) { return invoke_handler(app, call); }

} // namespace tavik::shell
