#include "src/signin_cli.h"

#include "shared-signin/sign_out.h"

#include <algorithm>
#include <cstdio>

namespace tavik::shell {
namespace {

enum class Mode { State, SignOut };

std::optional<Mode> mode_of(std::span<std::string const> args)
{
    auto has = [&](char const* flag) { return std::ranges::find(args, flag) != args.end(); };
    if (has("--tavik-signin-state"))
        return Mode::State;
    if (has("--tavik-signout"))
        return Mode::SignOut;
    return std::nullopt;
}

} // namespace

std::optional<int> run_signin_mode(std::span<std::string const> args)
{
    auto mode = mode_of(args);
    if (!mode)
        return std::nullopt;

    std::string line;
    std::FILE* stream = stdout;
    int code = 0;
    {
        auto signin = signin::shared_signin();
        if (*mode == Mode::State) {
            // A store failure reads as signed out, with nothing on standard error.
            auto record = signin::load_record(*signin.backend, signin.vault);
            line = record && *record ? "shared sign-in: signed in\n" : "shared sign-in: signed out\n";
        } else {
            auto result = signin::sign_out_everywhere(signin);
            if (result) {
                line = *result ? "shared sign-in: signed out (record removed)\n"
                               : "shared sign-in: signed out (no record)\n";
            } else {
                line = "shared sign-in: sign-out failed (" + result.error().code() + ")\n";
                stream = stderr;
                code = 2;
            }
        }
        std::fputs(line.c_str(), stream);
    }
    std::fflush(stdout);
    return code;
}

} // namespace tavik::shell
