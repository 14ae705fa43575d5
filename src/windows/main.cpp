// The Windows program's entry. There is no web view on this build (no WebView2 run time or
// SDK), so it runs the command-line sign-in modes and nothing else.
#include "platform/os/windows/wide.h"
#include "src/signin_cli.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

// The arguments as UTF-8: main's argv is in the ANSI code page.
std::vector<std::string> utf8_arguments()
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(tavik::os::narrow(wide[i]));
    LocalFree(wide);
    return args;
}

} // namespace

int main()
{
    // Lines end in a line feed alone, as on every other system.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    auto args = utf8_arguments();
    if (auto code = tavik::shell::run_signin_mode(args))
        return *code;

    std::fputs("tavik-graph: this build has no window layer; only --tavik-signin-state and --tavik-signout "
               "are available\n",
        stderr);
    return 1;
}
