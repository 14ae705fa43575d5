// The program's entry: command-line modes, environment switches, start
// address and title, then the window half of the program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/fatal.h"
#include "src/shell_entry.h"
#include "src/signin_app.h"
#include "src/signin_cli.h"
#include "src/start_url.h"
#include "src/title.h"

namespace {

// Sets a rendering switch to "1" unless the user has set it, to any value.
void set_env_flag(char const* name)
{
    if (tavik::os::get_env(name))
        return;
    if (auto done = tavik::os::set_env(name, "1"); !done)
        tavik::os::fatal_stop(std::string("failed to set environment variable ") + name + "=1: " + done.error());
}

ShellEntry load_shell()
{
    auto exe = tavik::os::current_exe();
    if (!exe)
        tavik::os::fatal_stop("error while running tavik desktop shell: " + exe.error());
    auto module = exe->parent_path().parent_path() / "lib" / "libtavik-graph-ui.so";
    void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        tavik::os::fatal_stop(std::string("error while running tavik desktop shell: ") + ::dlerror());
    auto* entry = reinterpret_cast<ShellEntry>(::dlsym(handle, shell_entry_symbol));
    if (!entry)
        tavik::os::fatal_stop(std::string("error while running tavik desktop shell: ") + ::dlerror());
    return entry;
}

} // namespace

int main(int argc, char** argv)
{
    // 1. All arguments, the program's own path included.
    std::vector<std::string> args(argv, argv + argc);

    // 2. The command-line sign-in modes end the process here. The caller may have closed its
    // end of the pipe; the exit code must still reach it.
    std::signal(SIGPIPE, SIG_IGN);
    if (auto code = tavik::shell::run_signin_mode(args))
        return *code;

    // 3. Rendering switches, passed on to every child process too.
    set_env_flag("WEBKIT_DISABLE_DMABUF_RENDERER");
    set_env_flag("WEBKIT_DISABLE_COMPOSITING_MODE");

    // 4. and 5. The start address and the title.
    std::string start_url = tavik::shell::choose_start_url(args);
    std::string title = tavik::shell::app_title();

    // With shared sign-in on, the start-up hand-off (device lock, credential
    // store, two service calls) begins now, on a thread of its own, while
    // the toolkit and the web engine load and the window is built; the
    // set-up hook hands its answer to the main window as its first load.
    std::shared_ptr<tavik::shell::PendingHandoff> handoff;
    if (tavik::shell::shared_signin_enabled() && start_url.starts_with("http"))
        handoff = tavik::shell::PendingHandoff::start(start_url);

    // The rest needs the toolkit and the web engine; it ends the process.
    load_shell()(title.c_str(), start_url.c_str(), &handoff);
}
